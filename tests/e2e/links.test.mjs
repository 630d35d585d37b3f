// Links from outside in the real window: a wc: pairing link and an ethereum:
// payment request given on the command line (the wallet starts locked, asks
// for the passcode, then opens the linked screen) and handed to the open
// window by a second launch; links the core refuses show why and fill in
// nothing. Screenshots at 420 x 860.
// Usage: node links.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL [--only NAME]
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'correct horse 42';
const RECIPIENT = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
// The devnet's test token, and an address no token list holds.
const TDT = '0x7a10000000000000000000000000000000000001';
const UNLISTED_TOKEN = '0x7a100000000000000000000000000000000000f9';
const WC_URI =
  'wc:7f6e504bfad60b485450578e05678ed3e8e8c4751d3c6160be17160d63ec90f9@2?relay-protocol=irn&' +
  'symKey=587d5484ce2a2a6ee3ba1962fdd7e8588e06200c46823bd18fbd67def96ad303';

const checks = new Checks();
const journey = journeysOf(checks, opts.only);

/** Runs the wallet program without a window (or as a second launch); answers {status, stdout, stderr}. */
const launch = (args) => spawnSync(opts.binary, args, { encoding: 'utf8', timeout: 60_000, env: process.env });

function invokeHeadless(command, args = {}) {
  const run = launch(['--invoke', command, JSON.stringify(args)]);
  assert.equal(run.status, 0, `${command}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

/** Whether a wallet window WebDriver started is still running. */
function windowRunning() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (cmdline[0] === opts.binary && cmdline.includes('--automation')) return true;
    } catch {
      // gone meanwhile
    }
  }
  return false;
}

/** A window started with `args` (a link), at 420 x 860. */
async function startWindow(args = []) {
  await waitFor('the previous window to close', async () => !windowRunning());
  const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts, args));
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  return s;
}

async function closeWindow(s) {
  await s.end().catch(() => {});
  await waitFor('the window to close', async () => !windowRunning());
}

/** The open window (or a new one, with --only), unlocked. */
async function unlockedWindow() {
  s ??= await startWindow();
  if (!(await s.call('is_wallet_unlocked'))) await s.call('unlock_wallet_profile', { passcode: PASSCODE });
  return s;
}

/** Query parameters of the current location. */
async function query(s) {
  const path = await s.path();
  return Object.fromEntries(new URLSearchParams(path.slice(path.indexOf('?') + 1)));
}

const fieldValue = (s, css) => s.run('const el = document.querySelector(arguments[0]); return el ? el.value : null;', [css]);

/** A screenshot once the screen has finished sliding in. */
async function shot(s, name) {
  await waitFor('the screen transition to end', () =>
    s.run(`return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity);`));
  await s.screenshot(name);
}

/** The unlock screen a link waits behind: the passcode, then the linked screen. */
async function unlockThrough(s, name) {
  await s.waitForPath(/^\/unlock\?next=/);
  await s.waitForElement('input[name="passcode"]');
  await s.waitForText('Enter your passcode to open the link you followed.');
  if (name) await shot(s, name);
  await s.type('input[name="passcode"]', PASSCODE);
  await waitFor('Unlock to be enabled', () => s.enabled('#unlock-submit'));
  await s.click('#unlock-submit');
}

/** The send screen filled from a payment link. */
async function sendFilledFrom(s, { amount, chainId }) {
  await s.waitForPath(/^\/send\?/);
  assert.equal((await query(s)).chainId, String(chainId));
  await waitFor('the recipient filled in', async () => (await fieldValue(s, '#send-recipient')) === RECIPIENT);
  await waitFor('the amount filled in', async () => (await fieldValue(s, '#send-amount')) === amount);
  await s.waitForText('Payment request from a link');
  await s.waitForText(`(chain ID ${chainId})`);
  await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'));
}

/** The home tab, drawn (the page listens for links once it has started). */
async function openHome(s) {
  await s.open('/(tabs)/home');
  await s.waitForPath('/(tabs)/home');
  await s.waitForElement('.tl-stack-screen');
}

/** A link a second launch hands to the open window. */
function secondLaunch(uri) {
  const run = launch([uri]);
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, /the link was handed to its window/);
}

const chainId = invokeHeadless('configured_chain_id');
const paymentLink = (amount) => `ethereum:${RECIPIENT.toLowerCase()}@${chainId}?value=${amount}`;

// A wallet to open links in, made before any window starts.
invokeHeadless('reset_taloxen_wallet');
invokeHeadless('clear_accounts_registry');
invokeHeadless('set_wallet_lock_timeout_minutes', { minutes: 0 });
invokeHeadless('create_encrypted_wallet_profile', { passcode: PASSCODE });

let s;
try {
  await journey('a wc: link on the command line: unlock first, then the pairing screen with the link', async () => {
    s = await startWindow([WC_URI]);
    await unlockThrough(s, 'links-1-unlock-before-pairing');
    await s.waitForPath(/^\/walletconnect-pair\?/);
    assert.equal((await query(s)).uri, WC_URI);
    await shot(s, 'links-2-pairing-from-command-line');
    await checkLayout(s, 'the pairing screen from a link');
  });

  await journey('an ethereum: link from a second launch fills the send screen of the open window', async () => {
    s = await unlockedWindow();
    await openHome(s);
    const mark = await s.recordMark();
    secondLaunch(paymentLink('2.014e18'));
    await s.waitForRecord('host', 'a link arrived from a second launch', undefined, mark);
    await sendFilledFrom(s, { amount: '2.014', chainId });
    await shot(s, 'links-3-send-from-second-launch');
    await checkLayout(s, 'the send screen filled from a link', '#send-review');
  });

  await journey('a wc: link from a second launch opens the pairing screen', async () => {
    s = await unlockedWindow();
    await openHome(s);
    secondLaunch(WC_URI);
    await s.waitForPath(/^\/walletconnect-pair\?/);
    assert.equal((await query(s)).uri, WC_URI);
  });

  await journey('an ERC-20 transfer link: the amount in the token\'s units, an unlisted token fills nothing in', async () => {
    s = await unlockedWindow();
    const tokenLink = (token, units) => `ethereum:${token}@${chainId}/transfer?address=${RECIPIENT}&uint256=${units}`;
    await openHome(s);
    secondLaunch(tokenLink(UNLISTED_TOKEN, '25e17'));
    await s.waitForPath(/^\/send\?/);
    await s.waitForText('Token not in this wallet');
    assert.equal(await fieldValue(s, '#send-amount'), '');
    assert.equal(await fieldValue(s, '#send-recipient'), RECIPIENT);
    await waitFor('the network currency selected', async () => (await s.bodyText()).includes('TLX on'));
    await shot(s, 'links-8-unlisted-token');

    await s.call('add_custom_token', { chainId, address: TDT });
    await openHome(s);
    secondLaunch(tokenLink(TDT, '25e17'));
    await s.waitForPath(/^\/send\?/);
    await waitFor('the token selected', async () => (await s.bodyText()).includes('TDT on'));
    await waitFor('the amount in TDT', async () => (await fieldValue(s, '#send-amount')) === '2.5');
    assert.equal(await fieldValue(s, '#send-recipient'), RECIPIENT);
  });

  await journey('links the core refuses show why and open nothing', async () => {
    s = await unlockedWindow();
    const cases = [
      ['ethereum:0x1234?value=1', 'This payment link does not name a valid 0x address.', 'links-4-malformed'],
      [
        `ethereum:${RECIPIENT}@999999?value=1`,
        'This payment link is for chain ID 999999, which is not one of this wallet\'s networks. Add the network first.',
        'links-5-unknown-chain',
      ],
      [`ethereum:${RECIPIENT}?value=1e99`, 'The amount in this payment link is too large.', null],
    ];
    for (const [uri, message, name] of cases) {
      await openHome(s);
      const mark = await s.recordMark();
      secondLaunch(uri);
      await s.waitForRecord('text', message, undefined, mark);
      await s.waitForText('Link not opened');
      if (name) {
        await shot(s, name);
        await checkLayout(s, `the refusal of ${name}`);
      }
      assert.equal(await s.path(), '/(tabs)/home', `${uri} navigated`);
    }
  });

  await journey('a link reaching a locked window asks for the passcode, then opens', async () => {
    s = await unlockedWindow();
    await s.call('lock_wallet_profile');
    await openHome(s);
    secondLaunch(paymentLink('5e17'));
    await unlockThrough(s);
    await sendFilledFrom(s, { amount: '0.5', chainId });
  });

  if (s) await closeWindow(s);
  s = undefined;

  await journey('an ethereum: link on the command line: unlock first, then the filled send screen', async () => {
    s = await startWindow([paymentLink('1.25e18')]);
    await unlockThrough(s, 'links-6-unlock-before-send');
    await sendFilledFrom(s, { amount: '1.25', chainId });
    await shot(s, 'links-7-send-from-command-line');
  });
} finally {
  if (s) await closeWindow(s);
}
checks.exit();
