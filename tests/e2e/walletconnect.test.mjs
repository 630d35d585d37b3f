// WalletConnect in the real window with a real dapp: a Node SignClient
// (tests/walletconnect/lib/dapp.mjs) and the wallet's WalletKit talk through
// the devnet's relay on loopback. Pairing opens the connect screen; approving
// gives the dapp the account; eth_sendTransaction is confirmed on the review
// and mined on the devnet; personal_sign answers a proof the independent
// ML-DSA-65 implementation verifies; a rejection is 4001 at the dapp; the
// user's disconnect reaches the dapp; an account switch sends accountsChanged;
// the session survives a restart of the wallet; the relay going down while a
// request is open cancels it on both sides and nothing is signed.
// Screenshots at 420 × 860 go to the artifacts folder.
// Usage: node walletconnect.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
//          --devnet PATH --relay-port N
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { verifyAcceptedTransaction } from '../oracle/pq_tx_verify.mjs';
import { createDapp } from '../walletconnect/lib/dapp.mjs';
import { refuseNonLoopbackFetch } from '../walletconnect/lib/offline.mjs';
import { checkEveryScreen } from './lib/accessibility.mjs';
import { freshWallet, settled as settledScreen } from './lib/dapp_support.mjs';
import { copyToClipboard as copyText, devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { setViewport } from './lib/viewport.mjs';
import { Checks, Session, sleep, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions('devnet', 'relay-port');

// The independent implementations the oracle tests use.
const oracle = new URL('../oracle/node_modules/', import.meta.url);
const { ml_dsa65 } = await import(new URL('@noble/post-quantum/ml-dsa.js', oracle));
const { keccak_256 } = await import(new URL('@noble/hashes/sha3.js', oracle));

const PASSCODE = 'violet tugboat 42';
const PROJECT_ID = 'taloxen-devnet';
const RELAY_URL = `ws://127.0.0.1:${opts['relay-port']}`;
const WATCHED = '0x00000000000000000000000000000000000000aa';
const DEAD = '0x000000000000000000000000000000000000dEaD';
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const hex = (bytes) => '0x' + Buffer.from(bytes).toString('hex');
const bytesOf = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));

// The dapp's SDK reaches for web services of its own: nothing leaves this machine.
const refusedFetches = refuseNonLoopbackFetch();

// ---- The relay: a devnet process of its own, so it can go down and come
// back on the same port while the chain keeps running.
const relayWork = mkdtempSync(join(tmpdir(), 'taloxen-wc-relay-'));
let relay;
async function startRelay() {
  const ready = join(relayWork, `ready-${Date.now()}.json`);
  relay = spawn(
    opts.devnet,
    ['--free-ports', '--walletconnect-relay-port', opts['relay-port'], '--ready-file', ready],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  await waitFor('the relay to listen', () => {
    try {
      return JSON.parse(readFileSync(ready, 'utf8')).ready === true;
    } catch {
      return false;
    }
  }, 30_000);
}
async function stopRelay() {
  if (!relay || relay.exitCode !== null) return;
  const exited = new Promise((resolve) => relay.once('exit', resolve));
  relay.kill('SIGTERM');
  await exited;
}

await startRelay();
let s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));
const dapps = [];
async function newDapp() {
  const dapp = await createDapp({ relayUrl: RELAY_URL, projectId: PROJECT_ID, chainId: await chainIdOf() });
  dapps.push(dapp);
  return dapp;
}
let configuredChain;
async function chainIdOf() {
  configuredChain ??= await s.call('configured_chain_id');
  return configuredChain;
}

const settled = () => settledScreen(s);

/** Pastes the dapp's URI on the pairing screen and approves on the connect screen. */
async function pairAndApprove(dapp, { screenshots = false } = {}) {
  const { uri, session } = await dapp.connect();
  // Within one document, as a user goes: the apps tab, then its pairing action.
  await s.open('/apps');
  await s.waitForElement('#apps-walletconnect-pair');
  await settled();
  await s.click('#apps-walletconnect-pair');
  await s.waitForText('Or paste a wc: URI');
  // The field takes typing once the screen has slid in (a loaded machine can
  // still be mid-slide here: "element not interactable").
  await settled();
  await waitFor('Connect to be enabled', () => s.enabled('#walletconnect-connect'));
  if (screenshots) {
    // Text that is not a pairing URI is refused on the screen.
    await s.type('input[name="walletconnect-uri"]', 'wc:not-a-pairing-uri');
    await s.click('#walletconnect-connect');
    await s.waitForText('That is not a WalletConnect v2 URI. It should start with wc: and contain @2.');
    await s.run(`const input = document.querySelector('input[name="walletconnect-uri"]');
      input.value = ''; input.dispatchEvent(new Event('input', { bubbles: true }));`);
  }
  if (screenshots) {
    // Paste reads the clipboard through the host: an empty clipboard or other
    // text is said next to the field, a link fills it.
    for (const size of [[380, 640], [420, 860]]) {
      await setViewport(s, ...size);
      assert.equal(await copyToClipboard('  '), true, 'the page could copy');
      await s.click('#walletconnect-paste');
      await s.waitForText('The clipboard is empty.');
      assert.equal(await copyToClipboard('https://dapp.example/connect'), true);
      await s.click('#walletconnect-paste');
      await s.waitForText('The clipboard does not hold a WalletConnect link');
      assert.equal(await s.run(`return document.querySelector('input[name="walletconnect-uri"]').value;`), '');
      await settled();
      await s.screenshot(`walletconnect-1a-paste-refused-${size.join('x')}`);
    }
    assert.equal(await copyToClipboard(` ${uri}\n`), true);
    await s.click('#walletconnect-paste');
    await waitFor('the pasted link', async () =>
      (await s.run(`return document.querySelector('input[name="walletconnect-uri"]').value;`)) === uri);
    assert.equal(await s.run(`return document.getElementById('walletconnect-paste-note');`), null);
    await settled();
    await s.screenshot('walletconnect-1-pairing-420x860');
  } else {
    await s.type('input[name="walletconnect-uri"]', uri);
  }
  await s.click('#walletconnect-connect');
  await s.waitForPath(/^\/dapp-connection\?requestId=req-/);
  await s.waitForText('This app wants to connect through WalletConnect.');
  await waitFor('Connect to be enabled', () => s.enabled('#connect-button'));
  if (screenshots) {
    await settled();
    await s.screenshot('walletconnect-2-connect-420x860');
    await checkLayout(s, 'the connect screen', '#connect-button');
  }
  await s.click('#connect-button');
  await s.waitForPath(/^\/(\(tabs\)\/)?apps/);
  return session;
}

/** Puts `text` on the X clipboard as a copy in another program would. */
const copyToClipboard = (text) => copyText(s, text);

/** The dapp's answer, or a failure naming what did not come within `ms`. */
function within(promise, what, ms = 90_000) {
  return Promise.race([
    promise,
    sleep(ms).then(() => {
      throw new Error(`no answer to ${what} within ${ms} ms`);
    }),
  ]);
}

/** The dapp's request, answered while `onReview` acts in the window. */
async function requestWith(dapp, method, params, onReview) {
  const answer = within(dapp.request(method, params), method);
  answer.catch(() => {});
  await onReview();
  return answer;
}

/** Waits for the review and answers its route (which names the request's id). */
const reviewOpens = async (path) => {
  const opened = await s.waitForPath(path);
  await settled();
  return opened;
};

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  const { chainId, account, publicKey } = await freshWallet(s, PASSCODE);
  const firstAccountId = (await s.call('list_accounts')).find((a) => !a.hidden)?.id;
  let dapp;

  await journey('the apps tab before any session', async () => {
    await s.open('/apps');
    await s.waitForText('WalletConnect');
    await s.waitForText('No active WalletConnect sessions.');
    await s.byText('#apps-walletconnect .tl-badge', 'ready');
    await settled();
    await s.screenshot('walletconnect-0-apps-empty-420x860');
  });

  await journey('pair, connect screen, approve: the dapp sees the account', async () => {
    dapp = await newDapp();
    const session = await pairAndApprove(dapp, { screenshots: true });
    await session;
    assert.deepEqual(dapp.accounts(), [`eip155:${chainId}:${account}`]);
    // The session is listed on the apps tab.
    await s.open('/apps');
    await s.waitForText('Taloxen test dapp');
    await s.run("document.querySelector('#apps-walletconnect').scrollIntoView()");
    await settled();
    await s.screenshot('walletconnect-3-apps-session-420x860');
  });

  await journey('eth_sendTransaction: review, Confirm, the dapp gets the hash and it is mined', async () => {
    await devnetRpc(opts.rpc, 'devnet_fund', [account, '0x8ac7230489e80000']);
    const answer = await requestWith(dapp, 'eth_sendTransaction', [{ from: account, to: DEAD, value: '0x2386f26fc10000' }], async () => {
      await reviewOpens(/^\/transaction-review\?requestId=req-/);
      await s.waitForText('App request');
      await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'));
      await s.screenshot('walletconnect-4-transaction-review-420x860');
      await s.click('#review-confirm');
    });
    assert.match(answer.result ?? JSON.stringify(answer), /^0x[0-9a-f]{64}$/);
    const receipt = await waitFor('the transaction to be mined', () =>
      devnetRpc(opts.rpc, 'eth_getTransactionReceipt', [answer.result]));
    assert.equal(receipt.status, '0x1', JSON.stringify(receipt));
    // The accepted transaction also verifies without the core.
    const verified = verifyAcceptedTransaction({
      raw: await devnetRpc(opts.rpc, 'eth_getRawTransactionByHash', [answer.result]),
      hash: answer.result,
      reported: await devnetRpc(opts.rpc, 'eth_getTransactionByHash', [answer.result]),
      chainId: Number(await devnetRpc(opts.rpc, 'eth_chainId', [])),
    });
    assert.deepEqual(verified.problems, [], `independent check of ${answer.result}`);
  });

  const signAndVerify = async (text, shot) => {
    const answer = await requestWith(dapp, 'personal_sign', [hex(Buffer.from(text, 'utf8')), account], async () => {
      await reviewOpens(/^\/message-signing-review\?requestId=req-/);
      await s.waitForElement('#sign-button');
      if (shot) await s.screenshot(shot);
      await s.click('#sign-button');
    });
    const proof = answer.result;
    assert.ok(proof, JSON.stringify(answer));
    assert.equal(proof.address, account);
    assert.equal(proof.messageHash, hex(keccak_256(Buffer.from(text, 'utf8'))));
    const context = new TextEncoder().encode('TALOXEN_MESSAGE_V1');
    assert.equal(ml_dsa65.verify(bytesOf(proof.signature), bytesOf(proof.messageHash), publicKey, { context }), true);
  };

  await journey('personal_sign: the proof verifies', async () => {
    await signAndVerify('Sign in to the test dapp\nNonce: 7', 'walletconnect-5-message-review-420x860');
  });

  await journey('reject: the dapp gets 4001', async () => {
    const answer = await requestWith(dapp, 'personal_sign', [hex(Buffer.from('no', 'utf8')), account], async () => {
      await reviewOpens(/^\/message-signing-review\?requestId=req-/);
      await s.click('#reject-button');
    });
    assert.equal(answer.error?.code, 4001, JSON.stringify(answer));
  });

  await journey('a request for a chain the session was not approved for is refused before any review', async () => {
    const mark = await s.recordMark();
    const answer = await dapp.request('personal_sign', [hex(Buffer.from('x', 'utf8')), account], 84138);
    // The dapp's own client refuses a chain outside the session, or the wallet does (4901).
    assert.ok(answer.error, JSON.stringify(answer));
    const log = await s.testLog();
    assert.equal(log.slice(mark).some((e) => e.kind === 'path' && /message-signing-review/.test(e.value)), false);
  });

  await journey('a dapp without its own checks: an unapproved chain, account or method is refused before any review', async () => {
    dapp.switchOffOwnChecks();
    const mark = await s.recordMark();
    const message = hex(Buffer.from('outside the session', 'utf8'));
    // The wallet's WalletConnect client refuses what the session's namespaces
    // leave out (a chain, a method) with an error of its own, without a
    // provider code; the core refuses a signature for an account outside the
    // session with 4100. (The core's own chain and method checks are in
    // tests/core/walletconnect_test.cpp.)
    const cases = [
      ['a chain the session was not approved for', 'personal_sign', [message, account], 84138, undefined],
      ['an account the session was not approved for', 'personal_sign', [message, WATCHED], chainId, 4100],
      ['a method the session was not approved for', 'eth_signTypedData_v3', [account, { types: {}, message: {} }], chainId, undefined],
    ];
    for (const [what, method, params, chain, code] of cases) {
      const answer = await within(dapp.request(method, params, chain), what);
      assert.ok(answer.error, `${what}: ${JSON.stringify(answer)}`);
      assert.equal(answer.error.code, code, `${what}: ${JSON.stringify(answer)}`);
    }
    const log = await s.testLog();
    assert.deepEqual(
      log.slice(mark).filter((e) => e.kind === 'path' && /review|dapp-connection/.test(e.value)),
      [],
      'no review opened',
    );
    assert.equal((await s.call('list_dapp_requests')).length, 0);
  });

  await journey('account switch: only sessions approved for the account hear of it; connecting it is the user\'s choice', async () => {
    const watched = await s.call('add_watch_only_account', { address: WATCHED });
    await s.call('set_active_account', { id: watched.id });
    await s.call('set_active_account', { id: firstAccountId });
    // The switch back is announced to the session, which knows this account;
    // the switch to the watched account, before it, was not.
    await dapp.waitForEvent(
      'session_event',
      (e) => e.params?.event?.name === 'accountsChanged' && e.params.event.data?.[0] === account,
      60_000,
    );
    const heard = dapp.events.filter((e) => e.name === 'session_event' && e.params?.event?.name === 'accountsChanged');
    assert.equal(heard.some((e) => e.params.event.data?.includes(WATCHED)), false, JSON.stringify(heard));
    assert.equal(dapp.accounts().some((a) => a.endsWith(WATCHED)), false);
    // On the apps tab the user connects the watched account to the session.
    await s.call('set_active_account', { id: watched.id });
    await s.open('/apps');
    await s.waitForText('Also connect');
    const connectActive = '#apps-walletconnect button[id^="apps-walletconnect-connect-active-"]';
    await s.run(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [connectActive]);
    await settled();
    await s.screenshot('walletconnect-7-connect-active-account-420x860');
    await s.click(connectActive);
    await dapp.waitForEvent(
      'session_event',
      (e) => e.params?.event?.name === 'accountsChanged' && e.params.event.data?.[0] === WATCHED,
      60_000,
    );
    await dapp.waitForEvent('session_update', (e) => JSON.stringify(e).includes(WATCHED), 60_000);
    await s.call('set_active_account', { id: firstAccountId });
    await dapp.waitForEvent(
      'session_event',
      (e) =>
        e.params?.event?.name === 'accountsChanged' &&
        e.params.event.data?.[0] === account &&
        dapp.events.indexOf(e) > dapp.events.findIndex((x) => x.name === 'session_update'),
      60_000,
    );
  });

  await journey('restart: the session is still there and a new request is answered', async () => {
    await s.end().catch(() => {});
    s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));
    await s.waitForPath(/./);
    await setViewport(s, 420, 860);
    await s.call('unlock_wallet_profile', { passcode: PASSCODE });
    // The client started by itself, because sessions are stored.
    const answer = await within(dapp.request('eth_accounts', []), 'eth_accounts after the restart');
    assert.deepEqual(answer.result, [account], JSON.stringify(answer));
    await signAndVerify('After the restart');
    await s.open('/apps');
    await s.waitForText('Taloxen test dapp');
  });

  await journey('the user disconnects: the dapp sees the delete', async () => {
    await s.open('/apps');
    await s.waitForText('Taloxen test dapp');
    await settled();
    await s.click('#apps-walletconnect .tl-site-row-disconnect');
    await dapp.waitForEvent('session_delete', undefined, 60_000);
    await s.waitForText('No active WalletConnect sessions.');
  });

  await journey('relay down while a request is open: both sides fail clearly, nothing is signed', async () => {
    dapp = await newDapp();
    // This time through a link: the pairing screen gets the URI as its
    // parameter (as the link handler navigates) and pairs by itself.
    const { uri, session } = await dapp.connect();
    await s.open('/apps');
    await s.waitForElement('#apps-walletconnect-pair');
    await s.run(
      `history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));`,
      [`/walletconnect-pair?uri=${encodeURIComponent(uri)}`],
    );
    await s.waitForPath(/^\/dapp-connection\?requestId=req-/);
    await waitFor('Connect to be enabled', () => s.enabled('#connect-button'));
    await settled();
    await s.click('#connect-button');
    await within(session, 'the session approved through the link');
    const pending = dapp.request('personal_sign', [hex(Buffer.from('never signed', 'utf8')), account]);
    const reviewPath = await reviewOpens(/^\/message-signing-review\?requestId=req-/);
    const requestId = new URLSearchParams(reviewPath.slice(reviewPath.indexOf('?'))).get('requestId');
    await stopRelay();
    // The wallet cancels the open request and says why; the review cannot sign it.
    await s.waitForText('WalletConnect disconnected');
    await s.waitForText('nothing was signed');
    await settled();
    await s.screenshot('walletconnect-6-relay-lost-420x860');
    assert.equal((await s.call('list_dapp_requests')).length, 0);
    // The cancelled request itself, by its real id, cannot be approved now.
    const refused = await s.call('approve_dapp_signature', { requestId });
    assert.equal(refused.outcome, 'refused');
    // Once the relay is back, the dapp receives the wallet's refusal.
    await startRelay();
    const answer = await within(pending, 'the open request once the relay is back');
    assert.equal(answer.error?.code, 4900, JSON.stringify(answer));
    assert.match(answer.error.message, /relay was lost/);
  });

  // After the relay came back: the session of the last dapp is live again.
  await journey('relay lost while a transaction is being sent: the dapp gets the hash, nobody is told nothing was signed', async () => {
    // The notice of the journey before is read and closed first.
    if (await s.run("return !!document.querySelector('#alert-dialog');")) {
      await s.run("[...document.querySelectorAll('#alert-dialog button')].find((b) => b.textContent.trim() === 'OK').click();");
      await waitFor('the notice to close', async () => !(await s.run("return !!document.querySelector('#alert-dialog');")));
    }
    const answer = await requestWith(dapp, 'eth_sendTransaction', [{ from: account, to: DEAD, value: '0x2386f26fc10000' }], async () => {
      await reviewOpens(/^\/transaction-review\?requestId=req-/);
      await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'));
      // The relayer holds the submission for 8 s; meanwhile the relay goes.
      await devnetRpc(opts.rpc, 'devnet_stallService', ['faucet', 8000]);
      await s.click('#review-confirm');
      await sleep(500);
      await stopRelay();
      await sleep(3000);
      // Signing began before the relay went: the request is not cancelled.
      assert.equal((await s.call('list_dapp_requests')).length, 1);
      assert.equal((await s.bodyText()).includes('nothing was signed'), false);
      await waitFor('the review to finish', async () => !/transaction-review/.test(await s.run('return location.pathname;')), 60_000);
      assert.equal((await s.bodyText()).includes('nothing was signed'), false);
      await startRelay();
    });
    assert.match(answer.result ?? JSON.stringify(answer), /^0x[0-9a-f]{64}$/);
    const receipt = await waitFor('the transaction to be mined', () =>
      devnetRpc(opts.rpc, 'eth_getTransactionReceipt', [answer.result]));
    assert.equal(receipt.status, '0x1', JSON.stringify(receipt));
    const activity = await s.call('list_wallet_activity', { chainId, accountAddress: account });
    assert.ok(activity.some((item) => item.hash?.toLowerCase() === answer.result), JSON.stringify(activity.slice(0, 3)));
  });
} finally {
  for (const dapp of dapps) await dapp.close().catch(() => {});
  await s.end().catch(() => {});
  await stopRelay().catch(() => {});
  rmSync(relayWork, { recursive: true, force: true });
}

if (refusedFetches.length) console.log(`refused off-machine fetches: ${refusedFetches.join(', ')}`);
const failed = checks.failed;
console.log(`${checks.results.length - failed.length} of ${checks.results.length} walletconnect journeys passed`);
process.exit(failed.length ? 1 : 0);
