// Low vision and motion in the real window against the devnet: with the
// desktop's text scaling at 1.5 (GTK's font resolution at 144 dpi) the page is
// drawn at 150 %, and the main screens at 420 × 860 keep their primary action
// in reach, uncovered, with no text running out of its box; with GTK's
// animations off the page asks for reduced motion and screens change without
// fades or slides. Every screen pictured is also checked by axe.
// Both settings reach the wallet the way a desktop gives them to GTK: from an
// XSETTINGS manager (xsettingsd) on the test's display.
// Usage: node low_vision.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { freshWallet } from './lib/dapp_support.mjs';
import { devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { layoutProblems } from './lib/layout.mjs';
import { SIZES } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);

const here = dirname(fileURLToPath(import.meta.url));
/** Real key presses through the test's X server (the host's zoom keys never reach the page). */
const keys = (...k) => execFileSync('python3', [join(here, 'lib', 'x_keys.py'), ...k]);
const ZOOM = 1.5;
const PASSCODE = 'amber kettle 64';
const RECIPIENT = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const TEN_TLX = '0x8ac7230489e80000';

// The desktop's settings as a desktop session hands them to GTK: an XSETTINGS
// manager on the test's display (text scaling reaches programs as Xft/DPI).
const work = mkdtempSync(join(tmpdir(), 'taloxen-low-vision-'));
const xsettings = join(work, 'xsettingsd.conf');
writeFileSync(xsettings, `Xft/DPI ${Math.round(96 * ZOOM * 1024)}\nGtk/EnableAnimations 0\n`);
const manager = spawn('xsettingsd', ['-c', xsettings], { stdio: ['ignore', 'ignore', 'pipe'] });
let managerLog = '';
manager.stderr.on('data', (chunk) => { managerLog += chunk; });
await waitFor('the XSETTINGS manager to take the display', () => {
  if (manager.exitCode !== null) throw new Error(`xsettingsd ended: ${managerLog}`);
  return managerLog.includes('Took ownership');
}, 10_000);

const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

/**
 * The window's page area at `size` in screen pixels; the page, zoomed, lays
 * out in ZOOM times fewer CSS pixels (within a pixel of rounding).
 */
async function windowAt(size) {
  const fits = async () => {
    const [w, h] = await s.run('return [innerWidth, innerHeight];');
    return Math.abs(w * ZOOM - size.width) <= ZOOM && Math.abs(h * ZOOM - size.height) <= ZOOM ? true : [w, h];
  };
  for (let i = 0; i < 3 && (await fits()) !== true; i++) {
    const [w, h] = await s.run('return [innerWidth, innerHeight];');
    const rect = await s.wd('GET', '/window/rect');
    await s.wd('POST', '/window/rect', {
      width: Math.round(rect.width + size.width - w * ZOOM),
      height: Math.round(rect.height + size.height - h * ZOOM),
    }).catch(() => {}); // a size the window manager adjusts is measured by fits() below, which fails loudly
    await waitFor('the window to take its size', async () => {
      const [w2, h2] = await s.run('return [innerWidth, innerHeight];');
      return w2 !== w || h2 !== h;
    }, 5_000).catch(() => {}); // an unchanged size is caught by fits() after the loop
  }
  const outcome = await fits();
  if (outcome !== true) throw new Error(`the page is ${outcome.join('×')} CSS px, wanted ${size.name} at ${ZOOM * 100} %`);
}

/** The screen's layout at 420 × 860 (primary in reach, no text out of its box), then pictures at both sizes. */
async function checkScreen(name, primary) {
  await windowAt(SIZES[0]);
  const problems = await layoutProblems(s, primary);
  assert.deepEqual(problems, [], `${name} at 150 %: ${problems.join('; ')}`);
  for (const size of SIZES) {
    await windowAt(size);
    await s.run('window.scrollTo(0, 0);');
    await s.screenshot(`low-vision-${name}-${size.name}`);
  }
  await windowAt(SIZES[0]);
}

/**
 * The screen and sheet animations the page's style gives right now (not
 * whether one is still running: on a slow frame a 220 ms fade can be over
 * before anyone looks).
 */
const motionOnScreen = () =>
  s.run(`return Array.from(document.querySelectorAll('.tl-stack-screen, .tl-sheet'))
    .map((e) => getComputedStyle(e).animationName)
    .filter((name) => name && name !== 'none');`);

/**
 * Puts `text` into a field as a paste does. WebDriver's own typing and
 * clicking place the pointer without the page's zoom, so on a zoomed page
 * they miss; the field and its events are the same.
 */
async function fill(css, text) {
  await s.waitForElement(css);
  await s.run(
    `const e = document.querySelector(arguments[0]);
     e.focus();
     Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set.call(e, arguments[1]);
     e.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: arguments[1] }));`,
    [css, text],
  );
  await waitFor(`${css} to hold ${text}`, async () =>
    (await s.run('return document.querySelector(arguments[0]).value;', [css])) === text);
}
const press = (css) => s.run('document.querySelector(arguments[0]).click();', [css]);

try {
  await s.waitForPath(/./);

  await journey('text scaling 1.5 draws the page at 150 %; GTK without animations asks for reduced motion', async () => {
    await windowAt(SIZES[0]);
    // The window's width in screen pixels over the page's in CSS pixels.
    const rect = await s.wd('GET', '/window/rect');
    const [cssWidth, reduced] = await s.run(
      `return [innerWidth, matchMedia('(prefers-reduced-motion: reduce)').matches];`);
    assert.ok(Math.abs(rect.width / cssWidth - ZOOM) < 0.05,
      `the page is not drawn at the desktop's text scale: ${rect.width} px wide, ${cssWidth} CSS px`);
    assert.equal(reduced, true, 'the page is not asked for reduced motion');
  });

  await journey('Ctrl+plus and Ctrl+minus zoom the page on top of the text scaling; Ctrl+0 returns to it', async () => {
    await windowAt(SIZES[0]);
    const width = () => s.run('return innerWidth;');
    const base = await width();
    const mark = await s.recordMark();
    keys('key:ctrl+equal', 'key:ctrl+equal');
    await s.waitForRecord('host', 'the page zoom is 1.25', undefined, mark);
    await waitFor('the page drawn larger', async () => Math.abs((await width()) - base / 1.25) <= 1);
    keys('key:ctrl+minus');
    await s.waitForRecord('host', 'the page zoom is 1.10', undefined, mark);
    keys('key:ctrl+0');
    await s.waitForRecord('host', 'the page zoom is 1.00', undefined, mark);
    await waitFor('the page back at the text scaling', async () => (await width()) === base);
  });

  await journey('first run at 150 %: the welcome and passcode screens, changing without motion', async () => {
    await s.call('reset_taloxen_wallet');
    await s.call('clear_accounts_registry');
    await s.open('/onboarding/welcome');
    await s.waitForElement('#welcome-create');
    await checkScreen('1-welcome', '#welcome-create');
    await s.run("document.querySelector('#welcome-create').click();");
    await s.waitForPath('/onboarding/passcode');
    await s.waitForElement('input[name="passcode"]');
    assert.deepEqual(await motionOnScreen(), [], 'a screen change still moves');
    await checkScreen('2-passcode', null);
  });

  await journey('home, receive, send and review at 150 %', async () => {
    const { account } = await freshWallet(s, PASSCODE);
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
    await devnet('devnet_fund', [account, TEN_TLX]);
    await s.open('/(tabs)/home');
    await waitFor('the balance', async () => (await s.bodyText()).includes('10'), 60_000);
    await checkScreen('3-home', null);

    await s.open('/receive');
    await waitFor('the address to show', () => s.enabled('#receive-copy'), 60_000);
    await checkScreen('4-receive', null);

    await s.open('/send');
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await fill('#send-amount', '1.5');
    await fill('#send-recipient', RECIPIENT);
    await waitFor('the Review button', () => s.enabled('#send-review'), 60_000);
    await checkScreen('5-send', '#send-review');

    await press('#send-review');
    await s.waitForPath(/^\/transaction-review/);
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 90_000);
    await checkScreen('6-review', '#review-confirm');
  });
} finally {
  await s.end().catch((error) => console.log(`closing: ${error}`));
  manager.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
checks.exit();
