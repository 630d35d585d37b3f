// The send flow in the real window against the devnet: TLX from an ML-DSA-65
// and from a hash-based account, an ERC-20 and an ERC-721, a look-alike
// recipient, a reverting call, an account switch under an open review, a
// send held pending by fault injection and sped up, and a recipient read
// from a QR image. Every accepted transaction is checked again by the
// independent verifier in tests/oracle. Screenshots at 420 x 860.
// Usage: node send.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL [--only NAME]
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { verifyAcceptedTransaction } from '../oracle/pq_tx_verify.mjs';
import { checkEveryScreen } from './lib/accessibility.mjs';
import { settled } from './lib/dapp_support.mjs';
import { copyToClipboard as copyText, devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'correct horse 42';
const RECIPIENT = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const LOOK_ALIKE = '0x5aae00000000000000000000000000000000eaed';
const TDT = '0x7a10000000000000000000000000000000000001';
const TDC = '0x7a10000000000000000000000000000000000003';
const TDI = '0x7a10000000000000000000000000000000000004';
const TEN_TLX = '0x8ac7230489e80000';

const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);
// Every screen the journeys settle on is also checked against the WCAG A/AA rules.
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));
const accepted = new Set();

/** An empty wallet with one funded account of `keyType`; answers its address. */
async function fundedWallet(keyType, { faucet = false } = {}) {
  await s.waitForPath(/./);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  const preview = await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, keyType });
  await s.call('ensure_accounts_registry');
  const address = preview.accountAddress;
  if (faucet) {
    // The first faucet grant also brings the test tokens and a collectible.
    const state = await withSnapshot(async (id) => {
      await s.call('snapshot_action', { id, action: 'requestFaucet' });
      return s.call('snapshot_get', { id });
    });
    assert.equal(state.faucetStatus, 'success', state.faucetError);
  } else {
    await devnet('devnet_fund', [address, TEN_TLX]);
  }
  return address;
}

/** Runs `body(id)` with a core snapshot of the active account open. */
async function withSnapshot(body) {
  const { id } = await s.call('snapshot_open');
  try {
    await waitFor('the snapshot to load', async () => (await s.call('snapshot_get', { id })).status !== 'loading', 60_000);
    return await body(id);
  } finally {
    await s.call('snapshot_close', { id });
  }
}

const chainId = async () => Number(await s.call('configured_chain_id'));

/** The pending-list entry of `hash`, once the core's poll settles it as `state`. */
async function settledAs(address, hash, state) {
  const chain = await chainId();
  return waitFor(`${hash} to be ${state}`, async () => {
    await s.call('refresh_pending_statuses', { chainId: chain, accountAddress: address, rpcUrl: opts.rpc });
    const list = await s.call('list_pending_transactions', { chainId: chain, accountAddress: address });
    const entry = list.find((e) => e.hash.toLowerCase() === hash.toLowerCase());
    return entry && entry.state === state ? entry : null;
  }, 90_000);
}

/** Checks a transaction the devnet accepted without the core. */
async function verifyIndependently(hash) {
  const raw = await devnet('eth_getRawTransactionByHash', [hash]);
  const reported = await devnet('eth_getTransactionByHash', [hash]);
  const result = verifyAcceptedTransaction({ raw, hash, reported, chainId: await chainId() });
  assert.deepEqual(result.problems, [], `independent check of ${hash}`);
  accepted.add(hash);
  return result.fields;
}

/** The newest local send of the account. */
async function latestSend(address) {
  const items = await s.call('list_wallet_activity', { chainId: await chainId(), accountAddress: address });
  return items.find((i) => i.type === 'send');
}

/** Fills /send and waits until "Review" is enabled. */
/** Replaces a field's text with keystrokes (select all, delete, type), as a user would. */
async function fill(css, text) {
  const element = await s.waitForElement(css);
  await s.wd('POST', `/element/${element}/click`, {});
  await s.wd('POST', `/element/${element}/value`, { text: '\uE009a\uE000\uE003' });
  await s.wd('POST', `/element/${element}/value`, { text });
  await waitFor(`${css} to hold ${text}`, async () =>
    (await s.run(`return document.querySelector(arguments[0]).value;`, [css])) === text);
}

/** Fills /send (the recipient unless it came with the route) and waits until "Review" is enabled. */
async function fillSend(amount, recipient) {
  await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
  await fill('#send-amount', amount);
  if (recipient) await fill('#send-recipient', recipient);
  try {
    await waitFor('the Review button', () => s.enabled('#send-review'), 60_000);
  } catch (error) {
    console.log(await s.bodyText());
    throw error;
  }
}

/** From the review screen: Confirm, then the activity tab; answers the hash the core signed. */
async function confirmAndLand(address) {
  await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 60_000);
  const before = (await latestSend(address))?.hash;
  await s.click('#review-confirm');
  await s.waitForPath(/^\/(\(tabs\)\/)?activity/, 120_000);
  const sent = await waitFor('the new send record', async () => {
    const item = await latestSend(address);
    return item && item.hash !== before ? item : null;
  });
  return sent;
}

/** Scrolls the first warning card holding `text` to the middle of the window. */
function showCard(text) {
  return s.run(
    `for (const el of document.querySelectorAll('.tl-warning, .tl-card')) {
       if (el.textContent.includes(arguments[0])) { el.scrollIntoView({ block: 'center' }); return true; }
     } return false;`,
    [text],
  );
}

/** Waits until the review screen shows the simulation's verdict. */
async function reviewBuilt() {
  await waitFor('the review to finish simulating', async () => {
    const verdict = await s.run(
      `const v = document.querySelector('[data-label="Simulation"] .tl-detail-value'); return v ? v.textContent : '';`,
    );
    return verdict && verdict !== 'Simulating…' && verdict !== '—';
  }, 90_000);
}

async function reviewFromSend(shot) {
  await s.click('#send-review');
  await s.waitForPath(/^\/transaction-review\?/);
  await reviewBuilt();
  if (shot) await s.screenshot(shot);
}

try {
  await setViewport(s, 420, 860);

  await journey('send TLX from an ML-DSA-65 account: review, confirm, confirmed entry, independent check', async () => {
    const address = await fundedWallet('mldsa65');
    await s.open('/send');
    await s.waitForText('03 / Transfer');
    await s.screenshot('send-1-empty');
    await fillSend('0.25', RECIPIENT);
    await waitFor('the simulation to pass', () => s.hasText('#send-simulation span', 'Passes'), 60_000);
    await s.screenshot('send-2-filled');
    // Review in view and uncovered; no amount, address or label out of its box.
    await checkLayout(s, 'the filled send screen', '#send-review');
    await reviewFromSend('send-3-review-mldsa');
    assert.ok(await s.hasText('#review-headline', '0.25 TLX'));
    // The balance-change row names the amount leaving the account.
    const sendRow = await s.run(`return document.querySelector('[data-change="You send"] strong')?.textContent.trim() ?? null;`);
    assert.equal(sendRow, '\u22120.2500 TLX');
    await s.waitForText('Signed with a quantum-safe ML-DSA-65 key');
    await s.waitForText('Checks passed.');
    const sent = await confirmAndLand(address);
    assert.equal(sent.to.toLowerCase(), RECIPIENT.toLowerCase());
    await settledAs(address, sent.hash, 'success');
    const fields = await verifyIndependently(sent.hash);
    assert.equal(fields.pqAlgorithm, 1);
    assert.equal(BigInt(await devnet('eth_getBalance', [RECIPIENT, 'latest'])) >= 250000000000000000n, true);
  });

  await journey('send TLX from a hash-based account: "≤ max fee", signatures left, tracked to success', async () => {
    const address = await fundedWallet('hash-ladder');
    await s.open('/send');
    await s.waitForText('Hash-based account');
    await fillSend('0.1', RECIPIENT);
    await reviewFromSend('send-4-review-hash-ladder');
    await s.waitForText('Hash-based account: one fee, no replacement');
    const fee = await s.run(`return document.querySelector('#review-ladder-fee .tl-detail-value').textContent;`);
    assert.match(fee, /^\u2264 \d+\.\d{4} TLX$/);
    assert.ok(await s.hasText('#review-signatures-left .tl-detail-value', '65,536 of 65,536'));
    await s.waitForText('Signed with a hash-based THL-1 key');
    const sent = await confirmAndLand(address);
    // A hash-ladder send is tracked like any other until the chain settles it.
    await settledAs(address, sent.hash, 'success');
    const fields = await verifyIndependently(sent.hash);
    assert.equal(fields.pqAlgorithm, 2);
  });

  await journey('send an ERC-20: two change rows, the "Token contract" row, the holder as recent recipient', async () => {
    const address = await fundedWallet('mldsa65', { faucet: true });
    await s.call('add_custom_token', { chainId: await chainId(), address: TDT });
    await s.open(`/send?token=${TDT}`);
    await waitFor('the token to be selected', async () => (await s.bodyText()).includes('TDT on'), 60_000);
    // Pressed once the layout has settled (the loading card gone), so the
    // click lands where the row is.
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await s.click('#send-asset');
    await s.waitForElement('[data-asset="TDT"]');
    await s.screenshot('send-5-asset-picker');
    await s.click('[data-asset="TDT"]');
    await fillSend('2.5', RECIPIENT);
    await reviewFromSend('send-6-review-erc20');
    assert.equal((await s.findAll('[data-change="You send"]')).length, 1);
    assert.equal((await s.findAll('[data-change="They get"]')).length, 1);
    assert.ok(await s.hasText('[data-label="Token contract"] .tl-detail-value', '0x7A10...0001'));
    assert.ok(await s.hasText('[data-label="To"] .tl-detail-sub', 'Token contract'));
    const before = BigInt(await s.call('read_erc20_balance', { token: TDT, owner: RECIPIENT, chainId: await chainId() }));
    const sent = await confirmAndLand(address);
    assert.equal(sent.to.toLowerCase(), RECIPIENT.toLowerCase(), 'the recent recipient is the holder, not the contract');
    await settledAs(address, sent.hash, 'success');
    await verifyIndependently(sent.hash);
    const after = BigInt(await s.call('read_erc20_balance', { token: TDT, owner: RECIPIENT, chainId: await chainId() }));
    assert.equal(after - before, 2500000000000000000n);
  });

  // One item from the collectible detail screen, for both collectible
  // standards: the review names the collection by its symbol even though
  // the wallet does not track it, and the item reaches the recipient.
  const heldBy = async (c, owner, chain) =>
    (await s.call('read_owned_nfts', { contract: c.contract, standard: c.standard, owner, tokenIds: [c.tokenId], chainId: chain }))
      .map((item) => `${item.tokenId}×${item.amount ?? '1'}`);
  for (const c of [
    { standard: 'erc721', contract: TDC, symbol: 'TDC' },
    { standard: 'erc1155', contract: TDI, symbol: 'TDI', tokenId: '1' },
  ]) {
    await journey(`send an ${c.standard.toUpperCase().replace('ERC', 'ERC-')} from its detail screen`, async () => {
      const address = await fundedWallet('mldsa65', { faucet: true });
      const chain = await chainId();
      const tokenId =
        c.tokenId ?? String((await s.call('read_erc721_owned_token_ids', { contract: c.contract, owner: address, chainId: chain }))[0]);
      assert.ok(tokenId && tokenId !== 'undefined', 'the faucet granted a collectible');
      const item = { ...c, tokenId };
      const before = await heldBy(item, RECIPIENT, chain);
      await s.call('unlock_wallet_profile', { passcode: PASSCODE });
      await s.open(`/nft-detail?${new URLSearchParams({ collection: c.contract, tokenId, standard: c.standard })}`);
      await s.waitForText('Review transfer');
      await s.type('input[name="nft-recipient"]', RECIPIENT);
      await waitFor('"Review transfer" to be enabled', () =>
        s.run(`return Array.from(document.querySelectorAll('button')).some((b) => b.textContent.trim() === 'Review transfer' && !b.disabled);`));
      await s.clickText('button', 'Review transfer');
      await s.waitForPath(/^\/transaction-review\?/);
      await reviewBuilt();
      await s.screenshot(`send-7-review-${c.standard}`);
      const headline = await s.run(`return document.querySelector('#review-headline')?.textContent.trim() ?? '';`);
      assert.equal(headline, `1 ${c.symbol}`);
      const sent = await confirmAndLand(address);
      assert.equal(sent.to.toLowerCase(), RECIPIENT.toLowerCase());
      await settledAs(address, sent.hash, 'success');
      await verifyIndependently(sent.hash);
      const after = await heldBy(item, RECIPIENT, chain);
      if (c.standard === 'erc721') assert.ok(after.some((held) => held.startsWith(`${tokenId}×`)), JSON.stringify(after));
      else {
        const amountOf = (held) => Number(held.find((h) => h.startsWith(`${tokenId}×`))?.split('×')[1] ?? 0);
        assert.equal(amountOf(after), amountOf(before) + 1, JSON.stringify({ before, after }));
      }
    });
  }

  await journey('a look-alike of a contact blocks Confirm until acknowledged', async () => {
    await fundedWallet('mldsa65');
    await s.call('add_contact', { label: 'Alice', address: RECIPIENT });
    await s.open(`/send?recipient=${LOOK_ALIKE}`);
    // Quick recipients: the contact's row.
    await s.waitForElement(`.tl-person[data-address="${RECIPIENT}"]`);
    await fillSend('0.01');
    await reviewFromSend();
    await s.waitForText('Address looks like a known one but differs');
    await s.waitForElement('#review-acknowledge');
    assert.equal(await s.enabled('#review-confirm'), false);
    await showCard('I checked the recipient');
    await s.screenshot('send-8-review-look-alike');
    await s.click('#review-acknowledge input');
    await waitFor('Confirm after the acknowledgement', () => s.enabled('#review-confirm'));
    await s.click('#review-cancel');
    await s.waitForPath(/^\/send/);
  });

  await journey('a reverting call is blocked', async () => {
    const address = await fundedWallet('mldsa65');
    const data = await s.call('encode_erc20_transfer', { to: RECIPIENT, amount: '1000000000000000000000000' });
    const q = new URLSearchParams({ target: TDT, recipient: RECIPIENT, valueWei: '0', data, amount: '1000000',
      tokenAddress: TDT, tokenSymbol: 'TDT', tokenDecimals: '18' });
    await s.open(`/transaction-review?${q}`);
    await s.waitForText('Would revert', 60_000);
    await s.waitForText('Transaction would revert');
    assert.equal(await s.enabled('#review-confirm'), false);
    assert.equal((await s.findAll('#review-acknowledge')).length, 0, 'no acknowledgement unblocks a revert');
    await showCard('Transaction would revert');
    await s.screenshot('send-9-review-reverts');
    assert.equal(await latestSend(address), undefined);
  });

  await journey('switching the active account while the review is open makes Confirm refuse', async () => {
    const address = await fundedWallet('mldsa65');
    const first = await s.call('get_active_account');
    const second = await s.call('create_account', { passcode: PASSCODE, keyType: 'mldsa65' });
    await s.call('set_active_account', { id: first.id });
    await s.open('/send');
    await fillSend('0.01', RECIPIENT);
    await reviewFromSend();
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 60_000);
    // The switch and the press in one go, before the screen catches up with
    // the new account: the core must still refuse.
    const pressed = await s.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__TALOXEN__.invoke('set_active_account', { id: arguments[0] }).then(
          () => { const b = document.getElementById('review-confirm'); const ok = !!b && !b.disabled; if (ok) b.click(); done(ok); },
          (error) => done(String(error)));`,
      args: [second.id],
    });
    assert.equal(pressed, true, 'Confirm was pressed right after the switch');
    await s.waitForText('The active account changed while this review was open', 60_000);
    await showCard('The active account changed');
    await s.screenshot('send-10-review-account-changed');
    assert.match(await s.path(), /^\/transaction-review/);
    assert.equal(await latestSend(address), undefined, 'nothing was signed');
    await s.call('set_active_account', { id: first.id });
  });

  await journey('a send held pending by fault injection is replaced by speed-up', async () => {
    const address = await fundedWallet('mldsa65');
    await devnet('devnet_setBlockTime', [0]);
    try {
      // The relayer (which mines at once) refuses; the node queues it.
      await devnet('devnet_failNextSubmissions', [1, 'relayer busy']);
      await s.open('/send');
      await fillSend('0.05', RECIPIENT);
      await reviewFromSend();
      const sent = await confirmAndLand(address);
      const chain = await chainId();
      const pending = await s.call('list_pending_transactions', { chainId: chain, accountAddress: address });
      assert.equal(pending.find((e) => e.hash === sent.hash)?.state, 'pending');
      const receipt = await withSnapshot((id) => s.call('snapshot_action', { id, action: 'speedUpTransaction', args: { hash: sent.hash } }));
      const replacement = receipt.transactionHash;
      assert.notEqual(replacement, sent.hash);
      await devnet('devnet_mine');
      await settledAs(address, replacement, 'success');
      await settledAs(address, sent.hash, 'replaced');
      await verifyIndependently(replacement);
    } finally {
      await devnet('devnet_setBlockTime', [1000]);
    }
  });

  await journey('/scan-recipient: pasted text, a hash is refused, a QR image fills the send screen', async () => {
    await fundedWallet('mldsa65');
    await s.open('/scan-recipient');
    await s.waitForText('Camera access');
    const hash = `0x${RECIPIENT.slice(2).toLowerCase()}00112233445566778899aabbccdd`;
    await s.type('input[name="scan-text"]', hash);
    await s.click('#scan-use');
    await s.waitForText('Recipient not found');
    await s.screenshot('send-11-scan-refused');
    // A PNG of a QR code holding an ethereum: link (made with the qrcode
    // package), handed to the file field as the user's pick would be.
    await s.run(`
      const png = arguments[0];
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const file = new File([bytes], 'qr.png', { type: 'image/png' });
      const transfer = new DataTransfer();
      transfer.items.add(file);
      const input = document.getElementById('scan-image-file');
      input.files = transfer.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));`, [readFileSync(new URL('./fixtures/recipient-qr.png', import.meta.url)).toString('base64')]);
    await s.waitForPath(/^\/send\?recipient=/, 60_000);
    assert.equal(await s.run(`return document.getElementById('send-recipient').value;`), RECIPIENT);
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await s.screenshot('send-12-send-from-qr');
  });
  await journey('Paste address reads the clipboard through the host, and says why when it holds no address', async () => {
    const own = await fundedWallet('mldsa65');
    // What a user copied in another program.
    const copyToClipboard = (text) => copyText(s, text);
    // The account's own address, copied with Receive's Copy.
    await s.open('/receive');
    await waitFor('Copy to be enabled', () => s.enabled('#receive-copy'), 60_000);
    // Clicks land once the screen has slid in and its layout settled.
    await settled(s);
    await s.click('#receive-copy');
    await s.waitForText('Address copied');
    await s.open('/send');
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await settled(s);
    await s.click('#send-paste');
    await waitFor('the pasted address', async () =>
      (await s.run(`return document.getElementById('send-recipient').value;`)).toLowerCase() === own.toLowerCase()).catch(async (error) => {
      console.log(await s.run(`return [document.getElementById('send-recipient').value, document.getElementById('send-paste-note')?.textContent];`));
      throw error;
    });
    for (const size of [[420, 860], [380, 640]]) {
      await setViewport(s, ...size);
      await s.click('[aria-label="Clear address"]');
      assert.equal(await copyToClipboard('   '), true, 'the page could copy');
      await s.click('#send-paste');
      await s.waitForText('The clipboard is empty.');
      await s.screenshot(`send-13-paste-empty-${size.join('x')}`);
      assert.equal(await copyToClipboard('lunch at 12? 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed00'), true);
      await s.click('#send-paste');
      await s.waitForText('The clipboard does not hold a Taloxen address');
      assert.equal(await s.run(`return document.getElementById('send-recipient').value;`), '', 'nothing was pasted');
      await s.screenshot(`send-14-paste-no-address-${size.join('x')}`);
      assert.equal(await copyToClipboard(`  ${RECIPIENT}\n`), true);
      await s.click('#send-paste');
      await waitFor('the pasted recipient', async () =>
        (await s.run(`return document.getElementById('send-recipient').value;`)) === RECIPIENT);
      assert.equal(await s.run(`return document.getElementById('send-paste-note');`), null, 'the note went with the paste');
      await s.screenshot(`send-15-pasted-${size.join('x')}`);
    }
    await setViewport(s, 420, 860);
  });
} finally {
  console.log(`independently verified ${accepted.size} accepted transactions`);
  await s.end().catch(() => {});
}
checks.exit();
