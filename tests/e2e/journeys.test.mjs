// The wallet's first-use journeys, driven through the real window against a
// devnet on free ports: create (ML-DSA-65 and hash-based), address and QR,
// copy, home with the live balance, faucet and deployment, auto-lock and
// unlock, migration of a legacy profile, and adding accounts to a locked
// wallet. Screenshots of every journey go to the artifacts folder.
// Usage: node journeys.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL [--legacy-key FILE]
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { devnetRpc, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions('legacy-key');

const PASSCODE = 'correct horse 42';
const checks = new Checks();
const journey = (name, body) =>
  !opts.only || name.includes(opts.only) ? checks.check(name, body) : Promise.resolve(true);

const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);

const s = await Session.start(opts.driver, opts.binary, opts.artifacts);

/**
 * Starts again from an empty wallet on the welcome screen. The wallet locks
 * itself only in the journey about that ("Manual" elsewhere): WebDriver's
 * input is not the user's, and a loaded machine can leave a journey without
 * any input for minutes.
 */
async function freshWallet() {
  await s.waitForPath(/./);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  await s.open('/');
  await s.waitForPath('/onboarding/welcome');
}

/** The passcode step up to "Create Taloxen Account", checking the passcode rules on the way. */
async function createOnPasscodeScreen(keyType, shotPrefix) {
  await s.clickText('button', 'Create a new wallet');
  await s.waitForPath('/onboarding/passcode');
  await s.waitForText('Choose your key');
  await s.waitForText('1 of 3');
  if (keyType === 'hash-ladder') {
    await waitFor('the hash-based option to be enabled', () => s.enabled('[data-key-type="hash-ladder"]'));
    await s.click('[data-key-type="hash-ladder"]');
    await s.waitForText('A fresh hash-based key');
    await s.waitForText('It encrypts your hash-based (THL-1) key on this device.');
  }
  await s.type('input[name="passcode"]', 'seven77');
  await s.waitForText('Passcode too short');
  assert.equal(await s.enabled('#create-account'), false);
  await s.type('input[name="passcode"]', PASSCODE);
  await s.type('input[name="confirmation"]', PASSCODE + 'x');
  await s.waitForText('Passcodes do not match');
  assert.equal(await s.enabled('#create-account'), false);
  await s.type('input[name="confirmation"]', PASSCODE);
  await waitFor('the create button', () => s.enabled('#create-account'));
  assert.equal(await s.hasText('p,span,strong', 'Passcode too short'), false);
  await s.screenshot(`${shotPrefix}-1-passcode`);
  await s.click('#create-account');
}

/** The entries of the page's record of one kind, in order. */
async function recorded(kind) {
  return (await s.testLog()).filter((e) => e.kind === kind).map((e) => e.value);
}

/** Whether `wanted` appear in this order (not necessarily next to each other). */
function inOrder(values, wanted) {
  let at = 0;
  for (const v of values) if (v === wanted[at]) at++;
  return at === wanted.length;
}

/** Generating → address (QR, copy) → summary → home. Returns the account address. */
async function throughAddressToHome(shotPrefix) {
  // The generating screen shows for under two seconds: the page's record
  // tells what it showed, however slowly this test looks.
  await s.waitForPath('/onboarding/address', 240_000);
  const paths = await recorded('path');
  assert.ok(inOrder(paths, ['/onboarding/passcode', '/onboarding/generating', '/onboarding/address']), paths.join(' → '));
  const texts = await recorded('text');
  assert.ok(inOrder(texts, ['Creating your account', 'Account ready']), 'the generating screen showed its two states');
  const preview = await s.call('get_wallet_preview');
  const address = preview.accountAddress;
  const qr = await s.waitForElement('svg.tl-qr', 60_000);
  assert.ok(qr);
  const qrInfo = await s.run(
    `const q = document.querySelector('svg.tl-qr'); return [q.dataset.qrValue, q.dataset.qrLevel, q.getBoundingClientRect().width];`,
  );
  assert.deepEqual(qrInfo, [address, 'H', 200]);
  // Dark modules on a light ground with a four-module quiet zone, as decoders
  // expect (drawn in the theme's light text on its dark panel, few read it).
  const qrLook = await s.run(`const q = document.querySelector('svg.tl-qr');
    const vb = q.viewBox.baseVal;
    const fill = (e) => (e ? getComputedStyle(e).fill : null);
    return [fill(q.querySelector('rect')), fill(q.querySelector('path')), vb.x, vb.y];`);
  assert.deepEqual(qrLook, ['rgb(255, 255, 255)', 'rgb(0, 0, 0)', -4, -4], 'the address QR is black on white with its quiet zone');
  await waitFor('the whole address', async () =>
    (await s.run(`return document.querySelector('#address-full').textContent;`)) === address,
  );
  await s.screenshot(`${shotPrefix}-3-address`);

  // Copy, then paste into a scratch field with the keyboard: a real clipboard round trip.
  await s.click('#address-copy');
  // The copy sheet closes itself after 1.2 s: the record shows it came.
  await s.waitForRecord('text', 'Address copied');
  await waitFor('the copy sheet to close', async () => (await s.findAll('#copy-sheet')).length === 0);
  await s.run(
    `const i = document.createElement('input'); i.id = 'e2e-paste'; document.body.appendChild(i);`,
  );
  const paste = await s.find('#e2e-paste');
  await s.wd('POST', `/element/${paste}/click`, {});
  await s.wd('POST', `/element/${paste}/value`, { text: '\uE009v\uE000' });
  const pasted = await s.run(`const i = document.getElementById('e2e-paste'); const v = i.value; i.remove(); return v;`);
  assert.equal(pasted, address);

  await s.click('#address-continue');
  await s.waitForPath('/onboarding/summary');
  await s.waitForText("You're all set");
  await s.waitForText('Kit not exported yet');
  await s.screenshot(`${shotPrefix}-4-summary`);
  await waitFor('Continue to Home', () => s.enabled('#summary-continue'));
  await checkLayout(s, 'the new account\'s summary', '#summary-continue');
  await s.click('#summary-continue');
  await s.waitForPath('/(tabs)/home');
  return address;
}

/** The balance home must show for a wei amount read from the devnet. */
async function balanceText(wei) {
  const chainId = await s.call('configured_chain_id');
  const { nativeCurrency } = await s.call('get_chain_definition', { chainId });
  return `${await s.call('format_balance_wei', { wei: wei.toString() })} ${nativeCurrency.symbol}`;
}

/** Waits until home shows exactly `expected` as the balance. */
async function waitForBalance(expected) {
  let text;
  await waitFor(`the balance "${expected}" (showing "${text}")`, async () => {
    text = await s.run(`const b = document.querySelector('#home-balance'); return b && b.textContent;`);
    return text === expected;
  }, 120_000);
}

/** Home shows the devnet's balance for the account; the faucet funds (and deploys) it. */
async function homeBalanceAndFaucet(address, shotPrefix, { expectDeployed }) {
  const balanceWei = BigInt(await devnet('eth_getBalance', [address, 'latest']));
  await waitForBalance(await balanceText(balanceWei));
  await s.screenshot(`${shotPrefix}-5-home`);
  await s.click('#home-faucet');
  const funded = await waitFor('faucet funds on chain', async () => {
    const now = BigInt(await devnet('eth_getBalance', [address, 'latest']));
    return now > balanceWei ? now : null;
  }, 120_000);
  await waitForBalance(await balanceText(funded));
  if (expectDeployed) {
    // Deployed on chain, and home no longer offers to deploy it.
    await waitFor('the deployed account', async () => (await devnet('eth_getCode', [address, 'latest'])) !== '0x', 60_000);
    await waitFor('home without "Deploy account"', async () => !(await s.bodyText()).includes('Deploy account'), 60_000);
  }
  await s.screenshot(`${shotPrefix}-6-funded`);
  await checkLayout(s, 'the funded home');
}

try {
  await s.waitForPath(/./);

  await journey('first run lands on the welcome screen', async () => {
    await freshWallet();
    await s.waitForText('A wallet that stays safe when quantum computers arrive');
    const colours = await s.run(
      `return [getComputedStyle(document.body).backgroundColor,
               getComputedStyle(document.querySelector('#welcome-create')).backgroundColor];`,
    );
    assert.deepEqual(colours, ['rgb(15, 13, 22)', 'rgb(242, 193, 78)']);
    await s.screenshot('journey1-0-welcome');
  });

  await journey('ML-DSA-65 account: create, address and QR, copy, summary, home, faucet', async () => {
    await createOnPasscodeScreen('mldsa65', 'journey1');
    const address = await throughAddressToHome('journey1');
    await homeBalanceAndFaucet(address, 'journey1', { expectDeployed: true });
  });

  await journey('the wallet locks itself while minimised; unlock with a wrong then the right passcode', async () => {
    await s.open('/(tabs)/home');
    await s.waitForPath('/(tabs)/home');
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 1 });
    await s.wd('POST', '/window/minimize', {});
    // The host reports the window manager's own event; a minute later the
    // core locks by itself, and the page follows to the unlock screen while
    // the window is still down.
    await s.waitForRecord('event', 'window-activity:{"state":"background"}');
    const lockedAfterMinimise = async () => {
      const events = await recorded('event');
      const away = events.indexOf('window-activity:{"state":"background"}');
      return events.slice(away).some((e) => e.startsWith('auto-lock:'));
    };
    await waitFor('the wallet to lock itself', lockedAfterMinimise, 240_000);
    assert.equal(await s.call('is_wallet_unlocked'), false);
    await s.waitForPath('/unlock');
    // Restoring the window gives it the focus back, which the host reports as "active".
    await s.wd('POST', '/window/rect', { width: 420, height: 860 });
    await s.waitForRecord('event', 'window-activity:{"state":"active"}');
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
    await s.waitForPath('/unlock');
    await s.waitForText('Welcome back');
    assert.equal(await s.call('is_wallet_unlocked'), false);
    await s.type('input[name="passcode"]', 'wrong passcode');
    await s.click('#unlock-submit');
    await s.waitForText('Unlock failed');
    await s.screenshot('journey3-1-unlock-failed');
    await s.type('input[name="passcode"]', PASSCODE);
    // Enter in the passcode field submits.
    const field = await s.find('input[name="passcode"]');
    await s.wd('POST', `/element/${field}/value`, { text: '\uE007' });
    await s.waitForPath('/(tabs)/home');
    assert.equal(await s.call('is_wallet_unlocked'), true);
    await s.screenshot('journey3-2-unlocked');
  });

  // Any path but the add-account screen's own.
  const LEFT_ADD_ACCOUNT = /^(?!\/add-account(?:$|[?#]))/;
  await journey('add accounts to a locked wallet: the passcode is checked first', async () => {
    await s.call('lock_wallet_profile');
    const before = (await s.call('list_accounts', { includeHidden: true })).length;
    await s.open('/add-account');
    await s.waitForText('Add account');
    await s.waitForElement('input[name="walletPasscode"]');
    await s.type('input[name="walletPasscode"]', 'not the passcode');
    await waitFor('the create button', () => s.enabled('#add-account-submit'));
    await s.click('#add-account-submit');
    await s.waitForText('Could not add account');
    assert.equal((await s.call('list_accounts', { includeHidden: true })).length, before);
    await s.screenshot('journey5-1-wrong-passcode');
    await s.type('input[name="label"]', 'Savings');
    await s.type('input[name="walletPasscode"]', PASSCODE);
    await s.click('#add-account-submit');
    // On success the screen goes back to the previous page, a new document.
    // A bridge call made while that navigation runs would lose its page and
    // never answer, so the calls wait until it has happened. Creation seals
    // a new key (scrypt), which takes a while on a busy machine.
    await s.waitForPath(LEFT_ADD_ACCOUNT, 240_000);
    assert.equal((await s.call('list_accounts', { includeHidden: true })).length, before + 1);
    const active = await s.call('get_active_account');
    assert.equal(active.label, 'Savings');

    // Watch-only: no passcode field.
    await s.call('lock_wallet_profile');
    await s.open('/add-account');
    await s.click('[data-mode="watch"]');
    await s.waitForText('Read-only');
    assert.equal((await s.findAll('input[name="walletPasscode"]')).length, 0);
    await s.click('[data-mode="new"]');
    await s.waitForElement('input[name="walletPasscode"]');
    await s.click('[data-mode="watch"]');
    await s.type('input[name="address"]', '0x000000000000000000000000000000000000dEaD');
    await s.type('input[name="label"]', 'Treasury');
    await s.screenshot('journey5-2-watch');
    await s.click('#add-account-submit');
    await s.waitForPath(LEFT_ADD_ACCOUNT);
    assert.equal((await s.call('get_active_account')).kind, 'watch');
  });

  await journey('hash-based account when the devnet has the upgrade; disabled when it does not', async () => {
    await freshWallet();
    await createOnPasscodeScreen('hash-ladder', 'journey2');
    const address = await throughAddressToHome('journey2');
    // The button's label while the key is made, however short that was.
    assert.ok((await recorded('text')).includes('Generating hash-based key…'));
    assert.equal((await s.call('get_wallet_preview')).keyType, 'hash-ladder');
    await homeBalanceAndFaucet(address, 'journey2', { expectDeployed: false });

    await devnet('devnet_setHashLadderActivation', ['never']);
    try {
      await s.open('/onboarding/passcode');
      await s.waitForText('Not available on this network yet: it needs the hash-ladder network upgrade.');
      assert.equal(await s.enabled('[data-key-type="hash-ladder"]'), false);
      // A click on the disabled option changes nothing.
      await s.click('[data-key-type="hash-ladder"]');
      assert.equal(
        await s.run(`return document.querySelector('[data-key-type="mldsa65"]').getAttribute('aria-checked');`),
        'true',
      );
      await s.screenshot('journey2-7-hash-based-unavailable');
    } finally {
      await devnet('devnet_setHashLadderActivation', [0]);
    }
  });

  await journey('migrate a legacy unencrypted profile', async () => {
    assert.ok(opts['legacy-key'], 'no legacy key pair was given (--legacy-key)');
    const key = JSON.parse(readFileSync(opts['legacy-key'], 'utf8'));
    await freshWallet();
    const chainId = await s.call('configured_chain_id');
    await s.call('vault_set', {
      key: `taloxen.wallet.mldsa65.profile.v2.${chainId}`,
      value: JSON.stringify({ publicKey: key.publicKey, privateKey: key.privateKey }),
    });
    await s.open('/');
    await s.waitForPath('/unlock?mode=migrate');
    await s.waitForText('Secure your wallet');
    await s.type('input[name="passcode"]', PASSCODE);
    await s.type('input[name="confirmation"]', PASSCODE + '!');
    await s.waitForText('Passcodes do not match');
    assert.equal(await s.enabled('#unlock-submit'), false);
    await s.type('input[name="confirmation"]', PASSCODE);
    await waitFor('Secure and continue', () => s.enabled('#unlock-submit'));
    await s.screenshot('journey4-1-migrate');
    await s.click('#unlock-submit');
    await s.waitForPath('/(tabs)/home', 60_000);
    const state = await s.call('get_wallet_boot_state', { chainId });
    assert.equal(state.status, 'unlocked');
    await s.screenshot('journey4-2-home');
  });

  await journey('the tabs and the smallest window', async () => {
    await s.open('/(tabs)/home');
    const tabTexts = {
      Activity: 'Received',
      Accounts: 'All accounts share one passcode.',
      Apps: 'Dapp browser',
      Security: 'Quantum readiness',
    };
    for (const [tab, shown] of Object.entries(tabTexts)) {
      await s.click(`[data-tab="${tab}"]`);
      await s.waitForText(shown);
      // Every tab has its screen now.
      await s.waitForPath(new RegExp(`/${tab.toLowerCase()}$`));
      assert.doesNotMatch(await s.bodyText(), /Not available yet/);
    }
    await s.click('[data-tab="Home"]');
    await s.waitForPath('/(tabs)/home');
    await s.open('/no/such/screen');
    await s.waitForText('Screen not found');
    await s.wd('POST', '/window/rect', { width: 380, height: 640 });
    await waitFor('the smallest window', async () => {
      const size = await s.run('return [window.innerWidth, window.innerHeight];');
      return size[0] <= 380 && size[1] <= 640;
    });
    await s.open('/onboarding/welcome');
    await s.waitForText('Create a new wallet');
    // Nothing is cut off at the side; the screen scrolls to its primary
    // action, which then lies whole inside the window, uncovered, and works.
    const layout = await s.run(`const b = document.querySelector('#welcome-create');
      b.scrollIntoView({ block: 'nearest' });
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return { scrollWidth: document.documentElement.scrollWidth, width: innerWidth, height: innerHeight,
        top: r.top, bottom: r.bottom, left: r.left, right: r.right, uncovered: b.contains(hit) };`);
    const fits = layout.scrollWidth <= layout.width && layout.top >= 0 && layout.left >= 0 &&
      layout.bottom <= layout.height && layout.right <= layout.width && layout.uncovered;
    assert.ok(fits, `"Create a new wallet" at 380 × 640: ${JSON.stringify(layout)}`);
    await s.screenshot('journey6-small-window');
    await s.click('#welcome-create');
    await s.waitForPath('/onboarding/passcode');
  });
} finally {
  await s.end().catch(() => {});
}

checks.exit();
