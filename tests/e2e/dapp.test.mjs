// Dapp requests in the real window: a request handed to handle_provider_request
// through the bridge (as the WalletConnect client hands it) opens the message
// review; Sign answers a proof that the independent ML-DSA-65 implementation
// verifies; Reject and the back control answer 4001; a closed request id
// shows the empty state and signs nothing; the dapp browser notice.
// Screenshots at 420 × 860 go to the artifacts folder.
// Usage: node dapp.test.mjs --driver URL --binary PATH --artifacts DIR
import assert from 'node:assert/strict';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { freshWallet, settled as settledScreen } from './lib/dapp_support.mjs';
import { devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

// The independent implementations the oracle tests use.
const oracle = new URL('../oracle/node_modules/', import.meta.url);
const { ml_dsa65 } = await import(new URL('@noble/post-quantum/ml-dsa.js', oracle));
const { keccak_256 } = await import(new URL('@noble/hashes/sha3.js', oracle));

const PASSCODE = 'violet tugboat 42';
const ORIGIN = 'https://app.example';
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const hex = (bytes) => '0x' + Buffer.from(bytes).toString('hex');
const bytesOf = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));

const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

/** Hands a JSON-RPC request to the core from inside the page; the answer lands in window.__dappAnswers[key]. */
async function sendRequest(key, method, params) {
  const request = JSON.stringify({ jsonrpc: '2.0', id: key, method, params });
  await s.run(
    `window.__dappAnswers = window.__dappAnswers || {};
     window.__TALOXEN__.invoke('handle_provider_request', {
       request: arguments[1],
       meta: { origin: arguments[2], name: 'Example App', source: 'walletconnect' },
       implicitlyConnected: true,
     }).then((answer) => { window.__dappAnswers[arguments[0]] = answer; },
             (error) => { window.__dappAnswers[arguments[0]] = { bridgeError: String(error) }; });`,
    [key, request, ORIGIN],
  );
}

function answerOf(key) {
  return waitFor(`the answer to ${key}`, () =>
    s.run('return window.__dappAnswers && window.__dappAnswers[arguments[0]] || null;', [key]));
}

const settled = () => settledScreen(s);

/** The id of the request a review screen shows (its route's requestId). */
const requestIdOf = (path) => new URLSearchParams(path.slice(path.indexOf('?'))).get('requestId');

/** Opens the review of a new request; answers the request's id. */
async function openReview(key, method, params) {
  const mark = await s.recordMark();
  await sendRequest(key, method, params);
  const path = await s.waitForPath(/^\/message-signing-review\?requestId=req-/);
  await s.waitForRecord('path', /^\/message-signing-review/, undefined, mark);
  await s.waitForElement('#sign-button');
  await settled();
  return requestIdOf(path);
}

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  const { chainId, account, publicKey } = await freshWallet(s, PASSCODE);

  await journey('dapp browser: the desktop notice', async () => {
    await s.open('/dapp-browser');
    await s.waitForText('Available in the mobile app');
    await s.waitForText('Back to Apps');
    await settled();
    await s.screenshot('dapp-1-browser-notice-420x860');
  });

  // The id of a request that was signed and so is settled.
  let signedRequestId;
  await journey('personal_sign: the review opens, Sign answers a proof that verifies', async () => {
    const text = 'Sign in to app.example\nNonce: 42';
    const message = hex(Buffer.from(text, 'utf8'));
    signedRequestId = await openReview('sign-1', 'personal_sign', [message, account]);
    await s.waitForText('Sign message');
    await s.waitForText('ML-DSA-65 proof');
    await s.waitForRecord('text', /Nonce: 42/);
    assert.equal(await s.run('return document.querySelector("#message-text").textContent;'), text);
    await s.screenshot('dapp-2-message-review-420x860');
    await checkLayout(s, 'the message review', '#sign-button');
    await s.click('#sign-button');
    const answer = await answerOf('sign-1');
    assert.equal(answer.id, 'sign-1');
    assert.ok(answer.result, JSON.stringify(answer));
    const proof = answer.result;
    assert.equal(proof.address, account);
    assert.equal(proof.chainId, chainId);
    assert.equal(proof.algorithm, 'ML-DSA-65');
    assert.equal(proof.messageHash, hex(keccak_256(Buffer.from(text, 'utf8'))));
    assert.equal(proof.publicKeyCommitment, hex(keccak_256(publicKey)));
    const context = new TextEncoder().encode('TALOXEN_MESSAGE_V1');
    assert.equal(ml_dsa65.verify(bytesOf(proof.signature), bytesOf(proof.messageHash), publicKey, { context }), true);
    // The same signature does not stand for another message.
    assert.equal(
      ml_dsa65.verify(bytesOf(proof.signature), keccak_256(Buffer.from('other')), publicKey, { context }),
      false,
    );
    await s.waitForPath(/^(?!\/message-signing-review)/);
  });

  await journey('typed data: warnings show, Reject answers 4001', async () => {
    const typed = {
      types: {
        EIP712Domain: [{ name: 'name', type: 'string' }, { name: 'chainId', type: 'uint256' }],
        Permit: [{ name: 'spender', type: 'address' }, { name: 'value', type: 'uint256' }],
      },
      primaryType: 'Permit',
      domain: { name: 'Example Token', chainId: 1 },
      message: { spender: '0x2222222222222222222222222222222222222222', value: '1000000' },
    };
    await openReview('typed-1', 'eth_signTypedData_v4', [account, JSON.stringify(typed)]);
    await s.waitForText('Sign typed data');
    await s.waitForText('Token approval signature');
    await s.waitForText('Different chain in domain');
    await s.waitForText('No verifying contract');
    await s.waitForText('Sign anyway');
    await s.screenshot('dapp-3-typed-data-warnings-420x860');
    await s.click('#reject-button');
    const answer = await answerOf('typed-1');
    assert.equal(answer.error?.code, 4001, JSON.stringify(answer));
    assert.equal(answer.error.message, 'User rejected the request');
  });

  await journey('leaving by back rejects with 4001', async () => {
    await openReview('back-1', 'personal_sign', ['plain text to sign', account]);
    await s.click('.tl-page-header .tl-back');
    const answer = await answerOf('back-1');
    assert.equal(answer.error?.code, 4001, JSON.stringify(answer));
    assert.equal((await s.call('list_dapp_requests')).length, 0);
  });

  await journey('a request for another account cannot be signed', async () => {
    await openReview('other-1', 'personal_sign', ['hi', '0x1111111111111111111111111111111111111111']);
    await s.waitForText('Request cannot be signed');
    await s.waitForText('This signature request is for 0x1111...1111, not your active Taloxen Account.');
    assert.equal(await s.run('return document.querySelector("#message-text").textContent;'), 'hi');
    assert.equal(await s.hasText('.tl-warning-title', 'Unexpected payload'), false);
    assert.equal(await s.enabled('#sign-button'), false);
    await s.screenshot('dapp-4-cannot-sign-420x860');
    await s.click('#reject-button');
    assert.equal((await answerOf('other-1')).error?.code, 4001);
  });

  await journey('a closed request id shows the empty state and signs nothing', async () => {
    // The request signed above: a real id, settled.
    assert.match(signedRequestId ?? '', /^req-/, 'the signed request left its id');
    await s.open(`/message-signing-review?requestId=${encodeURIComponent(signedRequestId)}`);
    await s.waitForText('No signature request');
    await s.waitForText('This request is no longer open.', 10_000);
    await s.waitForText('Open Apps');
    await settled();
    await s.screenshot('dapp-5-no-request-420x860');
    const refused = await s.call('approve_dapp_signature', { requestId: signedRequestId });
    assert.equal(refused.outcome, 'refused');
  });

  // A transaction request goes through the send flow's review, built by the
  // core from the transaction it stored with the request.
  const DEAD = '0x000000000000000000000000000000000000dEaD';
  const openTransactionReview = async (key, valueHex) => {
    await sendRequest(key, 'eth_sendTransaction', [{ from: account, to: DEAD, value: valueHex }]);
    const path = await s.waitForPath(/^\/transaction-review\?requestId=req-/);
    await s.waitForText('App request');
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'));
    await settled();
    return requestIdOf(path);
  };

  await journey('eth_sendTransaction: Confirm sends the stored transaction and answers its hash', async () => {
    await devnetRpc(opts.rpc, 'devnet_fund', [account, '0x8ac7230489e80000']);
    const requestId = await openTransactionReview('tx-1', '0x2386f26fc10000');
    await s.waitForText('0.01');
    await s.screenshot('dapp-6-transaction-review-420x860');
    await s.click('#review-confirm');
    const answer = await answerOf('tx-1');
    assert.match(answer.result ?? JSON.stringify(answer), /^0x[0-9a-f]{64}$/);
    const tx = await waitFor('the node to know the transaction', () =>
      devnetRpc(opts.rpc, 'eth_getTransactionByHash', [answer.result]));
    assert.ok(tx, 'the node knows the answered hash');
    // The request is settled: its own id opens nothing any more.
    const { id: snapshotId } = await s.call('snapshot_open');
    try {
      const again = await s.call('open_dapp_transaction_review', { requestId, snapshotId });
      assert.equal(again.open, false, JSON.stringify(again));
    } finally {
      // Clean-up only: a failed assertion above is the error to report.
      await s.call('snapshot_close', { id: snapshotId }).catch(() => {});
    }
  });

  await journey('eth_sendTransaction: Reject answers 4001 and sends nothing', async () => {
    const sent = () => devnetRpc(opts.rpc, 'eth_getTransactionCount', [account, 'pending']);
    const before = await sent();
    await openTransactionReview('tx-2', '0x1');
    await s.click('#review-cancel');
    assert.equal((await answerOf('tx-2')).error?.code, 4001);
    // Nothing from the account reached the node: its count of transactions,
    // pending ones included, is where it was, and stays there.
    await devnetRpc(opts.rpc, 'devnet_mine', []);
    assert.equal(await sent(), before, 'a transaction from the account reached the devnet');
  });
} finally {
  await s.end().catch(() => {});
}

const failed = checks.failed;
console.log(`${checks.results.length - failed.length} of ${checks.results.length} dapp journeys passed`);
process.exit(failed.length ? 1 : 0);
