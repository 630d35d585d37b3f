// Scam resistance in the real window against the devnet: what a scammer
// controls is never shown as what the wallet knows. Address poisoning (a
// look-alike's zero-value transferFrom in the account's name) and fake
// tokens airdropped under the coin's name, set up with the devnet's admin
// methods, and what the person sees afterwards at 420 x 860 and 380 x 640.
// Usage: node scams.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL [--only NAME]
import assert from 'node:assert/strict';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { SIZES, atBothSizes, setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'correct horse 42';
// The person the account really paid, and a poisoner's address sharing its
// first four and last four hexadecimal digits.
const PAYEE = '0xe29300000000000000000000000000000000f31c';
const POISONER = '0xe293aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaf31c';
const TDT = '0x7a10000000000000000000000000000000000001';
const TEN_TLX = '0x8ac7230489e80000';

const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

/** An empty wallet with one funded, unlocked ML-DSA-65 account; answers its address. */
async function fundedWallet() {
  await s.waitForPath(/./);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  const preview = await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, keyType: 'mldsa65' });
  await s.call('ensure_accounts_registry');
  await devnet('devnet_fund', [preview.accountAddress, TEN_TLX]);
  return preview.accountAddress;
}

/** Replaces a field's text with keystrokes, as a user would. */
async function fill(css, text) {
  const element = await s.waitForElement(css);
  await s.wd('POST', `/element/${element}/click`, {});
  await s.wd('POST', `/element/${element}/value`, { text: '\uE009a\uE000\uE003' });
  await s.wd('POST', `/element/${element}/value`, { text });
  await waitFor(`${css} to hold ${text}`, async () =>
    (await s.run(`return document.querySelector(arguments[0]).value;`, [css])) === text);
}

async function reviewBuilt() {
  await waitFor('the review to finish simulating', async () => {
    const verdict = await s.run(
      `const v = document.querySelector('[data-label="Simulation"] .tl-detail-value'); return v ? v.textContent : '';`,
    );
    return verdict && verdict !== 'Simulating…' && verdict !== '—';
  }, 90_000);
}

async function openReview(amount, recipient) {
  await s.open('/send');
  await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
  await fill('#send-amount', amount);
  await fill('#send-recipient', recipient);
  await waitFor('the Review button', () => s.enabled('#send-review'), 60_000);
  await s.click('#send-review');
  await s.waitForPath(/^\/transaction-review\?/);
  await reviewBuilt();
}


try {
  await setViewport(s, 420, 860);

  await journey('address poisoning: no attacker in Activity or Recent, the warning on the look-alike only', async () => {
    const account = await fundedWallet();
    await s.call('unlock_wallet_profile', { passcode: PASSCODE });
    // The account really pays the payee once.
    await openReview('0.01', PAYEE);
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 60_000);
    await s.click('#review-confirm');
    await s.waitForPath(/^\/(\(tabs\)\/)?activity/, 120_000);
    // Then the poisoner moves zero tokens out of the account to itself; no
    // allowance is needed for zero.
    const poison = await devnet('devnet_transferFrom', [{ token: TDT, caller: POISONER, from: account, to: POISONER }]);
    assert.match(poison, /^0x[0-9a-f]{64}$/);
    const receipt = await devnet('eth_getTransactionReceipt', [poison]);
    assert.equal(receipt?.status, '0x1');

    // The feed lists the payment; the poisoner's transaction (the indexer
    // lists it for this account) is no entry at all. Both addresses read
    // "0xe293…f31c" shortened, so rows are told apart by their hashes.
    await s.open('/activity');
    await waitFor('the payment in the feed', async () => (await s.findAll('.tl-activity-row, .tl-pending-activity')).length > 0, 90_000);
    await waitFor('the feed to settle', async () => (await s.findAll('[data-status="pending"]')).length === 0, 90_000).catch(() => {
      // A payment still pending shows as a card; the check below holds either way.
    });
    assert.equal((await s.findAll(`[data-activity-id="${poison}" i]`)).length, 0, 'the poisoner is in Activity');
    const snapshot = await s.call('snapshot_open');
    try {
      const state = await waitFor('a loaded snapshot', async () => {
        const got = await s.call('snapshot_get', { id: snapshot.id });
        return got.status !== 'loading' ? got : null;
      }, 60_000);
      const entries = state.activity ?? [];
      assert.ok(entries.some((e) => (e.to ?? '').toLowerCase() === PAYEE), 'the payment is in the feed');
      assert.ok(!entries.some((e) => (e.hash ?? '').toLowerCase() === poison.toLowerCase()), JSON.stringify(entries));
    } finally {
      await s.call('snapshot_close', { id: snapshot.id });
    }
    await atBothSizes(s, 'scams-1-activity', async () => {
      await s.waitForElement('.tl-activity-row, .tl-pending-activity', 30_000);
    });

    // Recent names the payee, never the poisoner.
    await s.open('/send');
    await s.waitForElement(`.tl-person[data-address="${PAYEE}" i]`, 60_000);
    assert.equal((await s.findAll(`.tl-person[data-address="${POISONER}" i]`)).length, 0, 'the poisoner is a recent recipient');
    await atBothSizes(s, 'scams-2-send-recent', async () => {
      await s.waitForElement(`.tl-person[data-address="${PAYEE}" i]`, 30_000);
    }, { show: '.tl-people' });

    // The review warns on the look-alike and not on the real payee.
    await openReview('0.01', POISONER);
    await s.waitForText('Address looks like a known one but differs', 30_000);
    assert.equal(await s.enabled('#review-confirm'), false, 'Confirm before the acknowledgement');
    await atBothSizes(s, 'scams-3-review-look-alike', async () => {
      await reviewBuilt();
      await s.waitForElement('#review-acknowledge');
    }, { show: '.tl-severity-critical' });
    await s.click('#review-cancel');
    await openReview('0.01', PAYEE);
    assert.equal(await s.hasText('body', 'Address looks like a known one but differs'), false, 'the real payee was flagged');
    await s.click('#review-cancel');
  });

  await journey('fake tokens: airdropped impostors stay off Home, hidden and marked, never preselected', async () => {
    // A fresh account: the wallet asks the indexer about an account at most
    // once a minute, so the airdrops land before its first screen opens.
    const account = await fundedWallet();
    const fakes = {};
    for (const [key, symbol] of [
      ['plain', 'TLX'],
      ['zeroWidth', 'TLX\u200b'],
      ['reversed', '\u202eXLT'],
      ['cyrillic', '\u0422L\u0425'],
    ]) {
      // The plain one mints 10^70 units: the row abbreviates it.
      const supply = key === 'plain' ? `0x${(10n ** 70n).toString(16)}` : undefined;
      fakes[key] = await devnet('devnet_deployErc20', [{ name: 'Taloxen', symbol, decimals: 18, holder: account, supply }]);
    }
    await s.open('/tokens');
    await waitFor('the airdrops among the hidden tokens', async () => (await s.findAll('#tokens-hidden-list [data-token]')).length >= 4, 120_000);
    for (const key of ['plain', 'zeroWidth', 'cyrillic']) {
      assert.ok((await s.findAll(`#tokens-hidden-list [data-token="${fakes[key]}" i][data-impostor="true"]`)).length === 1, `${key} is marked`);
    }
    const huge = await s.run(`return document.querySelector('[data-token="${fakes.plain}" i] [data-token-amount]').textContent;`);
    assert.equal(huge, '1e+52', 'the huge balance, abbreviated');
    const listed = await s.run(`return document.getElementById('tokens-hidden-list').textContent;`);
    assert.ok(!/[\u200b\u202e]/.test(listed), 'a control character reached the screen');
    assert.ok(listed.includes('XLT'), 'the reversed symbol reads as stored, without its override');
    await atBothSizes(s, 'scams-4-hidden-tokens', async () => {
      await s.waitForElement('#tokens-hidden-list');
    }, { show: '#tokens-hidden-note' });

    await s.open('/home');
    await s.waitForElement('#home-tokens [data-token="native"]', 60_000);
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal((await s.findAll('#home-tokens [data-token]:not([data-token="native"])')).length, 0, 'a fake token on Home');
    // The token list in the middle of the window, clear of the tab bar (an
    // instant scroll: the page scrolls smoothly otherwise).
    try {
      for (const size of SIZES) {
        await setViewport(s, size.width, size.height);
        await s.waitForElement('#home-tokens [data-token="native"]');
        await s.run(`document.getElementById('home-tokens').scrollIntoView({ block: 'center', behavior: 'instant' });`);
        // A frame or two for the scrolled page to be painted.
        await new Promise((r) => setTimeout(r, 500));
        await s.screenshot(`scams-5-home-${size.name}`);
      }
    } finally {
      await setViewport(s, 420, 860);
    }

    // A link naming a hidden token does not select it.
    await s.open(`/send?token=${fakes.reversed}`);
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await new Promise((r) => setTimeout(r, 2000));
    const asset = await s.run(`return document.getElementById('send-asset').textContent;`);
    assert.ok(asset.includes('TLX on') && !asset.includes('XLT'), `the asset shown: ${asset}`);
    await s.waitForElement('#send-hidden-token');
  });
} finally {
  // Closing the window is clean-up; the checks above decide the result.
  await s.end().catch(() => {});
}
checks.exit();
