// One wallet per data folder, and a window that survives its page: a second
// launch hands over to the open window, a headless runner is refused while
// the window owns the data, and a killed web process costs the user a lock,
// never a dead window.
// Usage: node instance.test.mjs --driver URL --binary PATH --artifacts DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { inkOf } from './lib/png.mjs';
import { Checks, Session, sleep, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();
mkdirSync(opts.artifacts, { recursive: true });

const PASSCODE = 'correct horse 42';
const checks = new Checks();
const s = await Session.start(opts.driver, opts.binary, opts.artifacts);

/** Processes as {pid, ppid, comm, cmdline}, read from /proc. */
function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      out.push({ pid: Number(name), ppid, comm, cmdline });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** The wallet window WebDriver started, and its web (page) processes. */
function walletProcesses() {
  const all = processes();
  const wallet = all.find((p) => p.cmdline[0] === opts.binary && p.cmdline.includes('--automation'));
  assert.ok(wallet, 'the wallet window process');
  const pages = all.filter((p) => p.ppid === wallet.pid && p.comm.startsWith('WebKitWebProces'));
  return { wallet, pages };
}

const PAGE = 'taloxen://localhost';
let walletPid = 0;

/** What the wallet wrote on stderr (WebKitWebDriver keeps it in its log). */
const hostLog = () => readFileSync(join(process.env.TALOXEN_E2E_WORK, 'webdriver.log'), 'utf8');

/** Kills the window's page processes; returns their PIDs. */
async function killPageProcess() {
  const { pages } = walletProcesses();
  assert.ok(pages.length >= 1, 'a page process to kill');
  for (const page of pages) process.kill(page.pid, 'SIGKILL');
  return pages.map((p) => p.pid);
}

const launch = (args) =>
  spawnSync(opts.binary, args, { encoding: 'utf8', timeout: 30_000, env: process.env });

try {
  await s.waitForPath(/./);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE });
  await s.call('unlock_wallet_profile', { passcode: PASSCODE });
  const accountsBefore = await s.call('list_accounts', {});

  await checks.check('a second launch hands over to the open window and ends', async () => {
    const second = launch([]);
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stderr, /already open/);
    // The open wallet kept its state: still unlocked, same accounts.
    assert.equal(await s.call('is_wallet_unlocked'), true);
    assert.deepEqual(await s.call('list_accounts', {}), accountsBefore);
  });

  await checks.check('a headless runner is refused while the window owns the data', async () => {
    const cases = [
      ['--invoke', 'add_watch_only_account', '{"address":"0x52908400098527886e0f7030069857d2e4169ee7"}'],
      ['--invoke', 'list_accounts'],
      ['--session'],
    ];
    for (const args of cases) {
      const runner = launch(args);
      assert.equal(runner.status, 3, `${args.join(' ')}: ${runner.stderr}`);
      assert.match(runner.stderr, /open on this data folder/);
      assert.equal(runner.stdout, '');
    }
    assert.deepEqual(await s.call('list_accounts', {}), accountsBefore);
  });

  // WebDriver ends its session when the page's process dies, so from here on
  // the window is watched from outside: its processes and what the host logs.
  await s.open('/(tabs)/home');
  await s.waitForPath('/(tabs)/home');
  await checks.check('home fits the small window', () => checkLayout(s, 'home'));
  const { wallet } = walletProcesses();
  walletPid = wallet.pid;

  await checks.check('a killed page process locks the wallet and the page comes back on its route', async () => {
    const since = hostLog().length;
    const replaced = await killPageProcess();
    await waitFor('the page back', async () => hostLog().slice(since).includes(`the page is back at ${PAGE}/(tabs)/home`));
    const said = hostLog().slice(since);
    assert.match(said, /wallet locked after the page ended/);
    assert.ok(said.indexOf('wallet locked') < said.indexOf('the page is back'), 'locked before the page came back');
    assert.ok(walletProcesses().pages.every((p) => !replaced.includes(p.pid)), 'a new page process');
    assert.equal(walletProcesses().wallet.pid, wallet.pid, 'the same wallet process');
  });

  await checks.check('a page that keeps dying is not reloaded in a loop', async () => {
    // Two more reloads are allowed within the minute; the fourth death is the last.
    for (let i = 0; i < 2; i++) {
      const since = hostLog().length;
      await killPageProcess();
      await waitFor('the page back', async () => hostLog().slice(since).includes('the page is back at'));
    }
    const since = hostLog().length;
    await killPageProcess();
    await waitFor('the host giving up', async () => hostLog().slice(since).includes('not reloading it again'));
    await sleep(2000);
    assert.ok(!hostLog().slice(since).includes('the page is back at'), 'no fourth reload');
    assert.equal(walletProcesses().wallet.pid, wallet.pid, 'the wallet is still there to say why');
  });
} finally {
  await s.end().catch(() => {});
  // After the page died the session is gone; the window is closed by its PID.
  if (walletPid) {
    try {
      process.kill(walletPid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

// With the window closed the data folder is free for runners again.
await checks.check('after the window closes a runner may use the data', async () => {
  await waitFor('the runner to be let in', async () => launch(['--invoke', 'list_accounts']).status === 0, 20_000);
});

// A start-up error as a user meets it: the window program started from a
// menu (no --automation) while a headless runner keeps the data folder
// cannot open its window, and says why in a dialog before it ends.
const here = dirname(fileURLToPath(import.meta.url));
/** X windows titled "Taloxen Wallet" that are dialogs. */
function startupDialogs() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s*(0x[0-9a-f]+) "Taloxen Wallet":/gim)].map((m) => m[1]).filter((id) => {
    try {
      return execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }).includes('_NET_WM_WINDOW_TYPE_DIALOG');
    } catch {
      return false;
    }
  });
}
await checks.check('a start-up error shows its dialog, and the program ends when it is closed', async () => {
  const runner = spawn(opts.binary, ['--session'], { env: process.env, stdio: ['pipe', 'ignore', 'pipe'] });
  let window = null;
  try {
    // The runner holds the folder once it answers.
    await new Promise((resolve, reject) => {
      let out = '';
      runner.stderr.on('data', (d) => (out += d));
      runner.once('exit', (code) => reject(new Error(`the runner ended (${code}): ${out}`)));
      runner.stdin.write('{"id":1,"command":"list_accounts","args":{}}\n', () => setTimeout(resolve, 1000));
    });
    window = spawn(opts.binary, [], { env: process.env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    window.stderr.on('data', (d) => (said += d));
    const ended = new Promise((resolve) => window.once('exit', (code) => resolve(code)));
    // It waits 10 s for the folder, then shows the dialog.
    const [dialog] = await waitFor('the start-up error dialog', async () => {
      const found = startupDialogs();
      return found.length ? found : null;
    }, 40_000);
    await sleep(800); // drawn once mapped
    const png = execFileSync('import', ['-silent', '-window', dialog, 'png24:-'], { maxBuffer: 16 * 1024 * 1024 });
    writeFileSync(join(opts.artifacts, 'instance-startup-error-dialog.png'), png);
    const ink = inkOf(png);
    assert.ok(ink.inked >= 0.005 && ink.colours >= 8, `the dialog looks blank: ${JSON.stringify(ink)}`);
    // Closed with the keyboard, as a user would; the program then ends and
    // names the same reason on its error output.
    // Only a wait: a window manager may not report the focus it gave. The
    // check is that Return, typed to the focused window, ends the program.
    await waitFor('the dialog to take the focus', async () => {
      const active = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' });
      return active.toLowerCase().includes(dialog.replace(/^0x0*/, '').toLowerCase());
    }, 10_000).catch(() => {});
    execFileSync('python3', [join(here, 'lib', 'x_keys.py'), 'key:Return']);
    const code = await Promise.race([ended, sleep(20_000).then(() => 'still running')]);
    assert.notEqual(code, 'still running', 'the program ended once the dialog was closed');
    assert.notEqual(code, 0);
    assert.match(said, /Another Taloxen Wallet program is using this data folder\. Close it and try again\./);
    assert.equal(startupDialogs().length, 0, 'the dialog is gone');
  } finally {
    if (window && window.exitCode === null) window.kill('SIGKILL');
    runner.stdin.end();
    runner.kill('SIGTERM');
  }
});

checks.exit();
