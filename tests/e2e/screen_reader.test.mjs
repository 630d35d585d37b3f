// What a screen reader gets, in the real window against the devnet: the
// window's accessibility tree read over AT-SPI (the bus Orca reads, here the
// test's private session bus) by lib/atspi_tree.py, through first run →
// home → send → review → confirm. On each screen every control has a role
// and a name, the controls a user acts on have the names a person would
// expect (the Send button is a button named "Send", the amount field an
// entry named "Amount"), the review's total is there as text, the address
// is read in groups, and the focus is on the new screen's heading.
// The journey is driven through WebDriver; only what is read comes from AT-SPI.
// Usage: node screen_reader.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, emptyWallet, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();
const run = promisify(execFile);

const PASSCODE = 'harbour cobalt 19';
const RECIPIENT = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const TEN_TLX = '0x8ac7230489e80000';
// Debian's python3, where python3-pyatspi puts pyatspi.
const PYTHON = '/usr/bin/python3';
const TREE = new URL('./lib/atspi_tree.py', import.meta.url).pathname;
const APP = 'taloxen';

// Roles a user acts on: each one needs a name.
const CONTROL_ROLES = new Set([
  'push button',
  'toggle button',
  'radio button',
  'check box',
  'entry',
  'password text',
  'link',
  'combo box',
  'spin button',
  'slider',
  'menu item',
  'list item',
  'page tab',
]);

const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

/** The web document's accessibility tree as AT-SPI gives it now. */
async function readTree() {
  const { stdout } = await run(PYTHON, [TREE, APP], { timeout: 60_000, maxBuffer: 64 * 1024 * 1024 });
  return JSON.parse(stdout);
}

const showing = (n) => n.states.includes('showing');
const label = (n) => `${n.role} "${n.name}"`;

/**
 * Waits until the tree read over AT-SPI satisfies `expect` (which throws
 * while it does not); answers that tree. The tree follows the page a moment
 * later, so a read is repeated until it matches or time runs out.
 */
async function treeWhere(what, expect, timeoutMs = 60_000) {
  let lastError;
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const tree = await readTree();
    try {
      assert.ok(tree.found, `no web document of an application named like "${APP}" on the AT-SPI bus (apps: ${tree.apps.join(', ')})`);
      expect(tree);
      return tree;
    } catch (error) {
      lastError = error;
    }
    await new Promise((r) => setTimeout(r, 500));
  }
  // The last tree read goes beside the screenshots, to see what a reader got.
  writeFileSync(join(opts.artifacts, 'screen-reader-last-tree.json'), JSON.stringify(await readTree(), null, 1));
  throw new Error(`AT-SPI: ${what}: ${lastError && lastError.message}`);
}

function findNode(tree, role, name) {
  return tree.nodes.find((n) => n.role === role && (name instanceof RegExp ? name.test(n.name) : n.name === name) && showing(n));
}

/** Every shown control has a name. */
function expectNamedControls(tree) {
  const nameless = tree.nodes.filter((n) => CONTROL_ROLES.has(n.role) && showing(n) && !n.name.trim() && !(n.text ?? '').trim());
  assert.deepEqual(nameless.map(label), [], 'controls without a name');
}

/** The screen: named controls, the expected [role, name] pairs, and the focus on its heading. */
async function expectScreen(what, { heading, controls = [] }) {
  return treeWhere(what, (tree) => {
    for (const [role, name] of controls) {
      assert.ok(findNode(tree, role, name), `no ${role} named ${name}; have: ${tree.nodes.filter((n) => CONTROL_ROLES.has(n.role) && showing(n)).map(label).join(', ')}`);
    }
    expectNamedControls(tree);
    if (heading) {
      assert.ok(tree.focused, 'nothing has the focus');
      assert.equal(tree.focused.role, 'heading', `the focus is on ${label(tree.focused)}, not the heading`);
      assert.ok(heading instanceof RegExp ? heading.test(tree.focused.name || tree.focused.text || '') : (tree.focused.name || tree.focused.text) === heading,
        `the focused heading is ${label(tree.focused)}`);
    }
  });
}

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  await emptyWallet(s);

  await journey('first run over AT-SPI: names, roles, the focus on each heading, the address in groups', async () => {
    await s.open('/');
    await s.waitForPath('/onboarding/welcome');
    await expectScreen('the welcome screen', {
      heading: 'A wallet that stays safe when quantum computers arrive',
      controls: [
        ['push button', 'Create a new wallet'],
        ['push button', 'Recover an account'],
        ['push button', 'Connect an existing wallet'],
      ],
    });
    await s.screenshot('screen-reader-1-welcome-420x860');

    await s.click('#welcome-create');
    await s.waitForPath('/onboarding/passcode');
    await expectScreen('the passcode screen', {
      heading: 'Choose your key',
      controls: [
        ['push button', 'Back'],
        ['radio button', /ML-DSA-65/],
        ['radio button', /[Hh]ash-based/],
        ['password text', 'Wallet passcode'],
        ['password text', 'Confirm passcode'],
        ['toggle button', 'Show passcode'],
        ['push button', /Create/],
      ],
    });
    await s.screenshot('screen-reader-2-passcode-420x860');
    await s.type('input[name="passcode"]', PASSCODE);
    await s.type('input[name="confirmation"]', PASSCODE);
    await waitFor('Create to be enabled', () => s.enabled('#create-account'));
    await s.click('#create-account');

    await s.waitForPath('/onboarding/address', 240_000);
    const address = (await s.call('get_wallet_preview')).accountAddress;
    const spoken = ['0x', ...address.slice(2).match(/.{4}/g)].join(' ');
    await expectScreen('the address screen', {
      heading: /./,
      controls: [['push button', 'Continue'], ['push button', 'Copy'], ['push button', 'Share']],
    });
    // The address is read in groups of four, not as one 42-character word.
    await treeWhere('the address read in groups', (tree) => {
      assert.ok(tree.nodes.some((n) => n.name === spoken && showing(n)), `no node named "${spoken}"`);
      // An image is read by its name; the characters under it (its text
      // interface, kept so the address can still be selected) are not read.
      const oneWord = tree.nodes.filter((n) => n.name === address || (n.role !== 'image' && (n.text ?? '').trim() === address));
      assert.deepEqual(oneWord.map((n) => `${label(n)} text "${n.text}"`), [], 'the address is also given as one word');
    });
    await s.screenshot('screen-reader-3-address-420x860');
    await s.click('#address-continue');
    await s.waitForPath('/onboarding/summary');
    await expectScreen('the summary', { heading: /./, controls: [['push button', 'Continue to Home']] });
    await s.click('#summary-continue');
    await s.waitForPath(/^\/(\(tabs\)\/)?home/);
    const fund = await devnet('devnet_fund', [address, TEN_TLX]);
    assert.ok(fund !== undefined);
    await waitFor('Send to be enabled', () => s.enabled('#home-send'), 60_000);
    await expectScreen('home', {
      heading: /./,
      controls: [
        ['push button', 'Send'],
        ['push button', 'Receive'],
        ['push button', 'Scan a QR code'],
        ['push button', 'Notifications'],
        ['push button', 'Copy address'],
        ['push button', 'Home'],
        ['push button', 'Activity'],
      ],
    });
    await s.screenshot('screen-reader-4-home-420x860');
  });

  await journey('send → review → confirm over AT-SPI: the amount entry, the total as text', async () => {
    await s.click('#home-send');
    await s.waitForPath('/send');
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await expectScreen('the send screen', {
      heading: 'Send',
      controls: [
        ['push button', 'Back'],
        ['entry', 'Amount'],
        ['entry', 'To'],
        ['push button', 'Scan a QR code'],
        ['push button', 'Paste address'],
        ['push button', 'Review'],
      ],
    });
    await s.type('#send-amount', '2');
    await s.type('#send-recipient', RECIPIENT);
    await waitFor('Review to be enabled', () => s.enabled('#send-review'), 60_000);
    await s.screenshot('screen-reader-5-send-420x860');
    await s.click('#send-review');
    await s.waitForPath(/^\/transaction-review/);
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 90_000);
    await expectScreen('the review', {
      heading: 'Review',
      controls: [
        ['push button', 'Confirm and send'],
        ['push button', 'Cancel'],
      ],
    });
    // Below the fixed footer at first: brought to the middle before the click.
    await s.run(`document.querySelector('#review-technical').scrollIntoView({ block: 'center' });`);
    await s.click('#review-technical .tl-fold-head');
    const total = await waitFor('the total in the page', () =>
      s.run(`const row = document.querySelector('#review-technical [data-label="Total out"]'); return row && row.textContent.replace('Total out', '').trim();`));
    // WebKit gives AT-SPI the rows drawn on screen: a reader scrolls to them.
    await s.run(`document.querySelector('#review-technical [data-label="Total out"]').scrollIntoView({ block: 'center' });`);
    await treeWhere('the total as text', (tree) => {
      const text = (n) => `${n.name} ${n.text ?? ''}`;
      assert.ok(tree.nodes.some((n) => text(n).includes('Total out')), 'no "Total out" text');
      assert.ok(tree.nodes.some((n) => text(n).includes(total)), `no text "${total}"`);
    });
    await s.screenshot('screen-reader-6-review-420x860');
    await s.click('#review-confirm');
    await s.waitForPath(/^\/(\(tabs\)\/)?activity/, 120_000);
    await expectScreen('the activity tab after the send', { heading: /./ });
  });
} finally {
  await s.end().catch(() => {});
}
checks.exit();
