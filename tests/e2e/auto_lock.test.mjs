// The wallet locks itself, in the real window: the core's timer follows what
// the window manager and the X server tell the host (minimise, focus, real
// pointer and key input), locks, and the page goes to the unlock screen. One
// auto-lock minute lasts MINUTE_MS here (--auto-lock-minute-ms, honoured only
// together with --automation).
// Usage: node auto_lock.test.mjs --driver URL --binary PATH --artifacts DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();
mkdirSync(opts.artifacts, { recursive: true });

const MINUTE_MS = 20_000;
const PASSCODE = 'correct horse 42';
const here = dirname(fileURLToPath(import.meta.url));
const checks = new Checks();
const s = await Session.start(opts.driver, opts.binary, opts.artifacts, [
  `--auto-lock-minute-ms=${MINUTE_MS}`,
]);

const lockState = () => s.call('get_auto_lock_state');

/** Real pointer movement and a Shift tap over the window, through the X server. */
async function userInput() {
  const rect = await s.wd('GET', '/window/rect');
  const x = Math.round(rect.x + rect.width / 2);
  const y = Math.round(rect.y + rect.height / 2);
  execFileSync('python3', [join(here, 'lib', 'x_input.py'), `${x - 20}`, `${y}`, `${x + 20}`, `${y + 10}`]);
}

async function minimise() {
  const mark = await s.recordMark();
  await s.wd('POST', '/window/minimize', {});
  await s.waitForRecord('event', 'window-activity:{"state":"background"}', 30_000, mark);
}

async function restore() {
  const mark = await s.recordMark();
  await s.wd('POST', '/window/rect', { width: 420, height: 860 });
  await s.waitForRecord('event', 'window-activity:{"state":"active"}', 30_000, mark);
}

/** An unlocked wallet on the home screen, with "Manual" until a check chooses otherwise. */
async function unlockedAtHome() {
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  await s.call('unlock_wallet_profile', { passcode: PASSCODE });
  await s.open('/(tabs)/home');
  await s.waitForPath('/(tabs)/home');
  await waitFor('the page record', async () => (await s.testLog()) !== null);
}

try {
  await s.waitForPath(/./);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE });

  await checks.check('with "Manual" no countdown runs, focused or away', async () => {
    await unlockedAtHome();
    assert.deepEqual(
      { ...(await lockState()), now: 0 },
      { running: true, away: false, now: 0, dueAt: null, reason: null },
    );
    await minimise();
    const away = await lockState();
    assert.deepEqual([away.away, away.dueAt], [true, null]);
    await restore();
    assert.equal(await s.call('is_wallet_unlocked'), true);
  });

  await checks.check('real input in the window restarts the idle countdown', async () => {
    await unlockedAtHome();
    // Input first, so the countdown that starts with the setting is a whole minute.
    await userInput();
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 1 });
    const before = await lockState();
    assert.equal(before.reason, 'idle');
    assert.equal(before.dueAt - before.now <= MINUTE_MS, true);
    // The host passes on at most one input a second; keep moving until one lands.
    await waitFor('a later deadline', async () => {
      await userInput();
      const st = await lockState();
      return st.dueAt !== null && st.dueAt > before.dueAt;
    }, MINUTE_MS / 2);
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  });

  await checks.check('a focused window without input locks itself and shows the unlock screen', async () => {
    await unlockedAtHome();
    const mark = await s.recordMark();
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 1 });
    await s.waitForRecord('event', 'auto-lock:{"reason":"idle"}', 4 * MINUTE_MS, mark);
    assert.equal(await s.call('is_wallet_unlocked'), false);
    await s.waitForPath('/unlock');
    await s.waitForText('Welcome back');
    await s.screenshot('auto-lock-idle');
    await checkLayout(s, 'the unlock screen after an idle lock', '#unlock-submit');
  });

  await checks.check('a minimised window locks itself, counting from the minimise', async () => {
    await unlockedAtHome();
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 1 });
    const mark = await s.recordMark();
    await minimise();
    // After the last lock nothing was due; no input since: the absence is the countdown.
    const st = await lockState();
    assert.deepEqual([st.away, st.reason], [true, 'away']);
    await s.waitForRecord('event', 'auto-lock:{"reason":"away"}', 4 * MINUTE_MS, mark);
    assert.equal(await s.call('is_wallet_unlocked'), false);
    await s.waitForPath('/unlock');
    await restore();
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
    await s.waitForPath('/unlock');
  });
} finally {
  await s.end().catch((error) => console.log(`closing: ${error}`));
}

checks.exit();
