// Keyboard only, in the real window against the devnet: a new wallet is
// created, funded and sends TLX with key events alone (Tab, Shift+Tab,
// Enter, Space, Escape and the arrows). Every control the focus lands on
// shows a ring (its computed outline, or the outline of the box drawn around
// a borderless field); after each screen change the focus is on the new
// screen, never on the page body; the network sheet keeps the focus inside
// while open and hands it back to the chip that opened it.
// Usage: node keyboard.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, emptyWallet, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { atBothSizes, KEYS, pressKeys, setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'orchid lantern 77';
const RECIPIENT = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const TEN_TLX = '0x8ac7230489e80000';
const SPACE = '\uE00D';
const SHIFT = '\uE008';

const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

/**
 * What holds the focus: the page body (focus lost), a heading, or a control
 * with the ring it shows. The ring is the element's own outline or, for a
 * borderless field, the outline of the box around it (up to three levels).
 */
const focused = () =>
  s.run(`const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { body: true };
    const ring = (e) => {
      const cs = getComputedStyle(e);
      return cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2 ? cs.outlineWidth + ' ' + cs.outlineStyle + ' ' + cs.outlineColor : null;
    };
    let shown = ring(el);
    for (let e = el.parentElement, i = 0; !shown && e && i < 3; e = e.parentElement, i++) shown = ring(e);
    return {
      body: false,
      tag: el.tagName.toLowerCase(),
      id: el.id,
      name: el.getAttribute('name'),
      label: (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\\s+/g, ' ').slice(0, 60),
      heading: /^H[1-6]$/.test(el.tagName),
      ring: shown,
      dialog: el.closest('[role="dialog"]')?.id ?? null,
    };`);

const describe = (f) => (f.body ? 'the page body' : `${f.tag}${f.id ? '#' + f.id : ''} "${f.label}"`);

async function shiftTab() {
  await s.wd('POST', '/actions', {
    actions: [{
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: SHIFT },
        { type: 'keyDown', value: KEYS.tab },
        { type: 'keyUp', value: KEYS.tab },
        { type: 'keyUp', value: SHIFT },
      ],
    }],
  });
  // Releasing keys that are already up may be refused; nothing is held then.
  await s.wd('DELETE', '/actions').catch(() => {});
}

/** Checks where one Tab (or Shift+Tab) put the focus: on a control, with a ring. */
async function expectRing(f) {
  assert.equal(f.body, false, 'the focus fell to the page body');
  assert.ok(f.heading || f.ring, `${describe(f)} has the focus but no visible ring`);
}

/**
 * Presses Tab (or Shift+Tab) until the focus is on `css`, checking the ring
 * on every stop on the way. Fails when `css` is not reached in `max` stops.
 */
async function tabTo(css, { back = false, max = 40 } = {}) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    if (back) await shiftTab();
    else await pressKeys(s, KEYS.tab);
    const f = await focused();
    seen.push(describe(f));
    await expectRing(f);
    if (await s.run('return document.activeElement.matches(arguments[0]);', [css])) return f;
  }
  throw new Error(`${css} not reached by ${back ? 'Shift+Tab' : 'Tab'}; the focus went: ${seen.join(' → ')}`);
}

/** After a screen change: the focus is on the new screen (its heading or a control it focuses), not the body. */
async function expectFocusOnScreen(path) {
  await s.waitForPath(path, 240_000);
  const f = await waitFor(`the focus on ${path}`, async () => {
    const now = await focused();
    const onScreen = await s.run(`const el = document.activeElement;
      return !!el && el !== document.body && !!el.closest('.tl-stack-screen');`);
    return !now.body && onScreen ? now : null;
  }, 10_000);
  return f;
}

const typeKeys = (text) => pressKeys(s, ...text.split(''));

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  const configured = await emptyWallet(s);

  await journey('welcome → passcode → address → summary → home with the keyboard alone', async () => {
    await s.open('/');
    const landing = await expectFocusOnScreen('/onboarding/welcome');
    assert.equal(landing.heading, true, `the welcome screen starts at ${describe(landing)}, not its heading`);
    await tabTo('#welcome-create');
    await pressKeys(s, KEYS.enter);

    await expectFocusOnScreen('/onboarding/passcode');
    // The key-type cards: one Tab stop, the arrows move the choice.
    await tabTo('[data-key-type="mldsa65"]');
    await pressKeys(s, KEYS.down);
    await waitFor('Down to choose the hash-based key', async () =>
      (await s.run('return document.querySelector(\'[data-key-type="hash-ladder"]\').getAttribute("aria-checked");')) === 'true');
    await expectRing(await focused());
    await pressKeys(s, KEYS.up);
    await waitFor('Up to choose ML-DSA-65 again', async () =>
      (await s.run('return document.querySelector(\'[data-key-type="mldsa65"]\').getAttribute("aria-checked");')) === 'true');
    await tabTo('input[name="passcode"]');
    await typeKeys(PASSCODE);
    await tabTo('input[name="confirmation"]');
    await typeKeys(PASSCODE);
    // Back with Shift+Tab to the first field and forward again: the focus stays on the form.
    await tabTo('input[name="passcode"]', { back: true, max: 4 });
    await tabTo('input[name="confirmation"]', { max: 4 });
    await atBothSizes(s, 'keyboard-1-passcode-focus', async () => {});
    await waitFor('Create to be enabled', () => s.enabled('#create-account'));
    await tabTo('#create-account');
    await pressKeys(s, SPACE);

    await expectFocusOnScreen('/onboarding/address');
    await waitFor('the address', async () => !!(await s.run('return document.querySelector("#address-full")?.dataset.address;')), 60_000);

    // The network sheet: the focus goes in, Tab and Shift+Tab stay in, Escape
    // closes it and the focus returns to the chip.
    await tabTo('#address-network');
    await pressKeys(s, KEYS.enter);
    await s.waitForElement('#network-sheet [data-chain-id]');
    await waitFor('the focus inside the sheet', async () => (await focused()).dialog === 'network-sheet', 5_000);
    for (let i = 0; i < 5; i++) {
      await pressKeys(s, KEYS.tab);
      const f = await focused();
      assert.equal(f.dialog, 'network-sheet', `Tab ${i + 1} left the open sheet for ${describe(f)}`);
      await expectRing(f);
    }
    for (let i = 0; i < 5; i++) {
      await shiftTab();
      const f = await focused();
      assert.equal(f.dialog, 'network-sheet', `Shift+Tab ${i + 1} left the open sheet for ${describe(f)}`);
      await expectRing(f);
    }
    await atBothSizes(s, 'keyboard-2-network-sheet-focus', async () => {});
    await pressKeys(s, KEYS.escape);
    await waitFor('the sheet to close', async () => (await s.findAll('#network-sheet')).length === 0, 5_000);
    const back = await waitFor('the focus back on the chip', async () => {
      const f = await focused();
      return f.id === 'address-network' ? f : null;
    }, 5_000);
    await expectRing(back);
    assert.equal(await s.path(), '/onboarding/address');

    await tabTo('#address-continue');
    await pressKeys(s, KEYS.enter);
    await expectFocusOnScreen('/onboarding/summary');
    await tabTo('#summary-continue');
    await pressKeys(s, KEYS.enter);
    await expectFocusOnScreen(/^\/(\(tabs\)\/)?home/);
  });

  await journey('home → send → review → confirm with the keyboard alone', async () => {
    const address = (await s.call('get_wallet_preview')).accountAddress;
    await devnet('devnet_fund', [address, TEN_TLX]);
    await waitFor('Send to be enabled', () => s.enabled('#home-send'), 60_000);
    await tabTo('#home-send', { max: 60 });
    await pressKeys(s, KEYS.enter);

    await expectFocusOnScreen('/send');
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await tabTo('#send-amount');
    await typeKeys('1.5');
    await tabTo('#send-recipient');
    await typeKeys(RECIPIENT);
    await waitFor('the recipient typed', async () =>
      (await s.run('return document.querySelector("#send-recipient").value;')) === RECIPIENT);
    await tabTo('#send-amount', { back: true, max: 10 });
    await atBothSizes(s, 'keyboard-3-send-focus', async () => {});
    await waitFor('Review to be enabled', () => s.enabled('#send-review'), 60_000);
    await tabTo('#send-review', { max: 60 });
    await pressKeys(s, KEYS.enter);

    await expectFocusOnScreen(/^\/transaction-review/);
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 90_000);
    await atBothSizes(s, 'keyboard-4-review', async () => {});
    await checkLayout(s, 'the review reached by keyboard', '#review-confirm');
    await tabTo('#review-confirm', { max: 80 });
    const chain = Number(configured);
    const before = (await s.call('list_wallet_activity', { chainId: chain, accountAddress: address })).length;
    await pressKeys(s, KEYS.enter);
    await expectFocusOnScreen(/^\/(\(tabs\)\/)?activity/);
    const sent = await waitFor('the send record', async () => {
      const items = await s.call('list_wallet_activity', { chainId: chain, accountAddress: address });
      return items.length > before ? items.find((i) => i.type === 'send') : null;
    }, 120_000);
    assert.ok(sent && /^0x[0-9a-f]{64}$/i.test(sent.hash), JSON.stringify(sent));
    const tx = await waitFor('the devnet to know the transaction', () => devnet('eth_getTransactionByHash', [sent.hash]), 60_000);
    assert.ok(tx, 'the devnet does not know the transaction the keyboard sent');
  });
} finally {
  await s.end().catch(() => {});
}
checks.exit();
