// The settings area in the real window against the devnet, at 420 × 860:
// the lock timeout and "Lock wallet"; a custom network on a second devnet
// (another chain id, on free ports), verified, switched to and back; an RPC
// override refused for its chain id, and one with credentials that is never
// shown; desktop notifications received by a notification server on the
// test's private session bus (one for one incoming faucet transfer, also
// after a restart); the release manifest's newer version on home and about;
// the wipe, after which no store key, vault entry or web view record is left,
// in the stores or in any file on disk, and a restart shows the welcome screen.
// Test-only seams: --auto-lock-minute-ms (one lock minute lasts MINUTE_MS)
// and --notification-poll-ms (the notification poll every POLL_MS), both
// honoured only with --automation.
// Usage: node settings.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
//   with TALOXEN_E2E_DEVNET (the devnet program) and
//   TALOXEN_E2E_NOTIFICATION_SERVER (tests/e2e/notification_server.cpp) set.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { KEYS, pressKeys, setViewport } from './lib/viewport.mjs';
import { Checks, Session, sleep, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'amber kettle 64';
const MINUTE_MS = 3000;
const POLL_MS = 2000;
const SECOND_CHAIN_ID = 77140;
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params) => devnetRpc(opts.rpc, method, params);
const work = mkdtempSync(join(tmpdir(), 'taloxen-settings-e2e-'));
const saveDir = join(work, 'saves');
execFileSync('mkdir', ['-p', saveDir]);
const children = [];

/** Starts a program of this test and keeps it for the end (stopped by its own PID). */
function startChild(program, args) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.on('data', () => {});
  children.push(child);
  return child;
}

// The notification server on this session bus: every Notify call becomes a line of `notifyRecord`.
const notifyRecord = join(work, 'notifications.jsonl');
const server = startChild(process.env.TALOXEN_E2E_NOTIFICATION_SERVER, [notifyRecord]);
await new Promise((resolve, reject) => {
  server.stdout.on('data', (chunk) => chunk.toString().includes('ready') && resolve());
  server.on('exit', (code) => reject(new Error(`the notification server ended with ${code}`)));
});
const notifications = () =>
  existsSync(notifyRecord)
    ? readFileSync(notifyRecord, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : [];

const sessionArgs = [
  `--auto-lock-minute-ms=${MINUTE_MS}`,
  `--notification-poll-ms=${POLL_MS}`,
  `--automation-save-dir=${saveDir}`,
];
let s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts, sessionArgs));

const text = (css) => s.run(`const e = document.querySelector(arguments[0]); return e && e.textContent;`, [css]);
/** Waits until the screen's enter animation has finished (clicks land where they aim). */
const settle = () =>
  waitFor('animations to finish', () =>
    s.run(`return document.getAnimations().every((a) => a.playState !== 'running');`), 10_000).catch(() => {});
async function shot(name) {
  await settle();
  await s.screenshot(`settings-${name}-420x860`);
}
/** Clicks the button with exactly this text inside the element matching `scope`. */
async function press(scope, label) {
  await waitFor(`"${label}" in ${scope}`, () =>
    s.run(
      `const root = document.querySelector(arguments[0]);
       if (!root) return false;
       const b = Array.from(root.querySelectorAll('button')).find((e) => e.textContent.trim() === arguments[1]);
       if (!b || b.disabled) return false;
       b.scrollIntoView({ block: 'center' }); b.click(); return true;`,
      [scope, label],
    ),
  );
}
const paste = (css, value) =>
  s.run(
    `const e = document.querySelector(arguments[0]);
     const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set;
     setter.call(e, arguments[1]);
     e.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));`,
    [css, value],
  );
const card = (chainId) => `section[data-chain-id="${chainId}"]`;

async function freshWallet() {
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  const chainId = await s.call('configured_chain_id');
  await s.call('set_selected_chain_id', { chainId });
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, chainId, keyType: 'mldsa65' });
  await s.call('ensure_accounts_registry');
  return chainId;
}

let chainId;
let address;
try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  chainId = await freshWallet();
  address = (await s.call('get_wallet_preview')).accountAddress;

  await journey('the lock timeout: 1 min locks an idle window, "Manual" never; "Lock wallet" locks at once', async () => {
    await s.open('/settings');
    await s.waitForElement('#settings-auto-lock-chips');
    await waitFor('"Manual only"', async () => (await s.bodyText()).includes('Manual only'));
    await shot('1-settings');
    await checkLayout(s, 'the settings screen');
    const mark = await s.recordMark();
    await s.click('#settings-auto-lock-chips [data-chip="1"]');
    await waitFor('the stored timeout', async () => (await s.call('get_wallet_lock_timeout_minutes')) === 1);
    await waitFor('"1 min"', async () => (await text('#settings-auto-lock [data-row-value]')) === '1 min');
    await s.waitForRecord('event', 'auto-lock:{"reason":"idle"}', 20 * MINUTE_MS, mark);
    assert.equal(await s.call('is_wallet_unlocked'), false);
    await s.waitForPath('/unlock');

    await s.call('unlock_wallet_profile', { passcode: PASSCODE });
    await s.open('/settings');
    await s.click('#settings-auto-lock-chips [data-chip="0"]');
    await waitFor('"Manual only"', async () => (await text('#settings-auto-lock [data-row-value]')) === 'Manual only');
    assert.equal(await s.call('get_wallet_lock_timeout_minutes'), 0);
    assert.equal((await s.call('get_auto_lock_state')).dueAt, null);
    await sleep(3 * MINUTE_MS);
    assert.equal(await s.call('is_wallet_unlocked'), true, 'no lock with "Manual"');

    await s.click('#settings-lock');
    await s.waitForPath('/unlock');
    assert.equal(await s.call('is_wallet_unlocked'), false);

    // "Unlock wallet" on home opens the unlock screen ready for typing: the
    // passcode typed at once (keys to whatever has the focus) unlocks.
    await s.open('/(tabs)/home');
    await s.waitForElement('#home-unlock');
    await settle();
    await s.click('#home-unlock');
    await s.waitForPath('/unlock');
    await waitFor('the passcode field focused', () =>
      s.run(`return document.activeElement === document.querySelector('input[name="passcode"]');`), 5_000);
    await pressKeys(s, ...PASSCODE, KEYS.enter);
    await s.waitForPath('/(tabs)/home');
    assert.equal(await s.call('is_wallet_unlocked'), true, 'the typed passcode did not unlock');
  });

  let second;
  let secondRpc;
  await journey('a custom network on a second devnet: detected, added, healthy, switched to and back, removed', async () => {
    const ready = join(work, 'second-devnet.json');
    startChild(process.env.TALOXEN_E2E_DEVNET, ['--free-ports', '--chain-id', String(SECOND_CHAIN_ID), '--ready-file', ready]);
    second = await waitFor('the second devnet', () => existsSync(ready) && JSON.parse(readFileSync(ready, 'utf8')), 30_000);
    secondRpc = second.rpcUrl;

    await s.open('/networks');
    await s.waitForElement(card(chainId));
    await waitFor('the health of the active network', async () =>
      /Block \d+ · \d+ ms/.test(await text(`${card(chainId)} [data-health]`)));
    await shot('2-networks');
    await s.click('#network-add-open');
    await s.waitForElement('#network-add-form');
    // Only digits count as a chain id.
    await s.type('input[name="network-rpc"]', secondRpc);
    await s.type('input[name="network-chain-id"]', '77,140');
    assert.equal(await s.enabled('#network-add'), false);
    await s.click('#network-detect');
    await waitFor('the detected chain id', async () =>
      (await s.run(`return document.querySelector('input[name="network-chain-id"]').value;`)) === String(SECOND_CHAIN_ID));
    await s.waitForText('Chain id detected');
    await s.type('input[name="network-name"]', 'Second devnet');
    await s.type('input[name="network-symbol"]', 'tlx');
    await shot('3-add-network');
    await checkLayout(s, 'the add-network form', '#network-add');
    await s.click('#network-add');
    await s.waitForText('Network added');
    await s.waitForElement(card(SECOND_CHAIN_ID));
    assert.equal(await s.hasText(`${card(SECOND_CHAIN_ID)} .tl-badge`, 'Custom'), true);
    await waitFor('the second network healthy', async () =>
      /^Chain 77140 · TLX · Block \d+ · \d+ ms$/.test(await text(`${card(SECOND_CHAIN_ID)} [data-health]`)));

    await press(card(SECOND_CHAIN_ID), 'Switch');
    await waitFor('the switch', async () => (await s.call('get_selected_chain_id')) === SECOND_CHAIN_ID);
    await waitFor('"Active" on the second network', () => s.hasText(`${card(SECOND_CHAIN_ID)} .tl-badge`, 'Active'));
    await shot('4-networks-switched');
    // Off the production chain, the verification screen asks for a review.
    await s.open('/network-verification');
    await waitFor('the verdict', () => s.hasText('.tl-badge', 'Review'));
    await s.waitForText('Wrong network');
    await s.waitForText('chain ID 84139');
    await shot('5-verification-review');

    await s.open('/networks');
    await press(card(chainId), 'Switch');
    await waitFor('back on the configured chain', async () => (await s.call('get_selected_chain_id')) === chainId);
    await s.open('/network-verification');
    // The screen may first read the node of the network just left, while the
    // switch reaches every reader; the verdict settles on the chain selected.
    if (chainId === 84139) {
      await waitFor('"Verified" on the production chain', () => s.hasText('.tl-badge', 'Verified'));
      await waitFor('no "Wrong network"', async () => !(await s.bodyText()).includes('Wrong network'));
    } else {
      await waitFor('the verdict', async () => (await s.hasText('.tl-badge', 'Verified')) || (await s.hasText('.tl-badge', 'Review')));
    }
    await shot('6-verification');

    await s.open('/networks');
    await press(card(SECOND_CHAIN_ID), 'Remove');
    await s.waitForText('Network removed');
    await waitFor('the card gone', async () => (await s.findAll(card(SECOND_CHAIN_ID))).length === 0);
  });

  await journey('an RPC override for another chain id is refused; one with credentials is stored but never shown', async () => {
    await s.call('set_selected_chain_id', { chainId });
    const before = await s.call('builtin_rpc_override', { chainId });
    await s.open('/networks');
    await press(card(chainId), 'Edit RPC');
    await s.waitForElement('input[name="rpc-override"]');
    await paste('input[name="rpc-override"]', secondRpc);
    await waitFor('the URL in the field', async () =>
      (await s.run(`return document.querySelector('input[name="rpc-override"]').value;`)) === secondRpc);
    await s.click('#network-rpc-save');
    await s.waitForText('Network change failed');
    // The refusal names the chain the URL reports and the one it was meant for;
    // on a timeout the message carries what the screen said instead.
    let said = '';
    await waitFor('the verdict names both chains', async () => {
      said = await s.bodyText();
      return said.includes(String(SECOND_CHAIN_ID)) && said.includes(String(chainId));
    }, 20_000).catch((error) => {
      throw new Error(`${error.message}; the screen said: ${said.replace(/\s+/g, ' ').slice(0, 600)}`);
    });
    await shot('7-override-refused');
    assert.equal(await s.call('builtin_rpc_override', { chainId }), before, 'the refused URL is not stored');

    // The node of this chain, reached with a user part and an API key.
    const secret = 'hunter2-api-key';
    const url = new URL(opts.rpc);
    const withCredentials = `${url.protocol}//wallet:${secret}@${url.host}${url.pathname}?apikey=${secret}`;
    await s.call('set_builtin_rpc_override', { chainId, url: withCredentials });
    assert.equal(await s.call('builtin_rpc_override', { chainId }), withCredentials, 'stored in full');
    await s.open('/networks');
    await waitFor('the override shown', async () => (await text(`${card(chainId)} .tl-network-url`))?.includes('(override)'));
    for (const route of ['/networks', '/about', '/developer-mode', '/network-verification']) {
      await s.open(route);
      await waitFor(`${route} drawn`, async () => (await s.bodyText()).includes(url.host));
      assert.equal((await s.bodyText()).includes(secret), false, `${route} shows no credentials`);
    }
    await s.open('/developer-mode');
    await waitFor('the export', () => s.enabled('#developer-export'));
    // A click while the screen still slides in can miss the button.
    await settle();
    await s.click('#developer-export');
    const bundle = await waitFor('the debug bundle', () => readdirSync(saveDir).find((f) => f.startsWith('taloxen-debug-bundle-')), 30_000);
    const bundleText = readFileSync(join(saveDir, bundle), 'utf8');
    assert.equal(bundleText.includes(secret), false, 'the debug bundle carries no credentials');
    assert.equal(JSON.parse(bundleText).appVersion, await s.call('app_version'));
    await shot('8-developer-mode');
    await s.call('set_builtin_rpc_override', { chainId, url: before });
  });

  await journey('desktop notifications: a test notification, then one for one incoming faucet transfer', async () => {
    await s.call('set_selected_chain_id', { chainId });
    await s.open('/notification-settings');
    await waitFor('the permission', async () => (await text('#notify-permission [data-row-value]')) === 'granted');
    await s.click('#notify-test');
    await s.waitForText('Test notification sent.');
    assert.deepEqual(
      notifications().map((n) => [n.appName, n.summary, n.body]),
      [['Taloxen Wallet', 'Taloxen Wallet', 'Notifications are working on this device.']],
    );
    await s.click('#notify-enabled');
    await waitFor('enabled', async () => (await s.call('get_notification_settings')).enabled === true);
    await shot('9-notification-settings');
    // The first poll of the fresh account records its (empty) history silently.
    assert.equal(await s.call('check_for_new_activity', {}), 0);
    const faucet = process.env.EXPO_PUBLIC_TALOXEN_FAUCET_URL;
    const grant = await (
      await fetch(`${faucet}/faucet/request`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ address }),
      })
    ).json();
    assert.ok(grant.hash);
    const received = await waitFor('the notification of the transfer', () => {
      const got = notifications().filter((n) => n.summary === 'Received TLX');
      return got.length ? got : null;
    }, 60_000);
    assert.equal(received.length, 1);
    assert.match(received[0].body, /^[\d.]+ TLX from 0x[0-9a-fA-F]{4}…[0-9a-fA-F]{4}$/);
    // Further polls and the window coming back announce nothing new.
    await sleep(3 * POLL_MS);
    assert.equal(notifications().filter((n) => n.summary === 'Received TLX').length, 1);

    await s.open('/notifications');
    await waitFor('the activity entry', async () => (await s.findAll('#notifications-activity [data-notification-hash]')).length === 1);
    await waitFor('the section title', () => s.hasText('#notifications-activity h2', 'From activity (1)'));
    await shot('10-notifications');
  });

  await journey('a screen opened from far down another starts at its top; back returns to the place left', async () => {
    const scrollY = () => s.run('return Math.round(window.scrollY);');
    const headingInView = () =>
      s.run(`const h = document.querySelector('.tl-stack-screen h1');
        if (!h) return false;
        const r = h.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight;`);
    await s.open('/(tabs)/security');
    await s.waitForText('Network, security, reset wallet');
    await settle();
    await s.run('window.scrollTo(0, document.documentElement.scrollHeight);');
    const securityAt = await scrollY();
    assert.ok(securityAt > 100, `the security tab is too short to scroll (${securityAt})`);
    // The row is clicked where it is, as a pointer would, without scrolling.
    await s.run(`Array.from(document.querySelectorAll('button'))
      .find((b) => b.textContent.includes('Network, security, reset wallet')).click();`);
    await s.waitForPath('/settings');
    await s.waitForElement('#settings-about');
    assert.equal(await scrollY(), 0, 'settings opened at the security tab\'s scroll position');
    assert.equal(await headingInView(), true, 'the settings title is out of view');
    await s.run("document.querySelector('#settings-about').scrollIntoView({ block: 'end' });");
    const settingsAt = await scrollY();
    assert.ok(settingsAt > 0, 'settings did not scroll');
    await s.run("document.querySelector('#settings-about').click();");
    await s.waitForPath('/about');
    await s.waitForElement('#about-version');
    assert.equal(await scrollY(), 0, 'about opened at the settings scroll position');
    await s.run('history.back();');
    await s.waitForPath('/settings');
    await waitFor('settings back where it was left', async () => Math.abs((await scrollY()) - settingsAt) <= 1);
    await s.run('history.back();');
    await s.waitForPath('/(tabs)/security');
    await waitFor('security back where it was left', async () => Math.abs((await scrollY()) - securityAt) <= 1);
  });

  await journey('the release manifest announces a newer version: home and about banners', async () => {
    await devnet('devnet_setReleaseVersion', ['99.1.0']);
    const installed = await s.call('app_version');
    await s.open('/(tabs)/home');
    await s.waitForElement('#home-update-banner');
    await s.waitForText('Taloxen Wallet 99.1.0 is available');
    await s.waitForText('Downloads carry SHA256SUMS signed with ML-DSA-65.');
    await shot('11-home-update');
    await s.open('/about');
    await s.waitForText(`Update available: 99.1.0 (installed ${installed})`);
    assert.equal(await text('#about-version [data-row-value]'), installed);
    await shot('12-about');
    await checkLayout(s, 'the about screen');
    await s.open('/bridge');
    await s.waitForText('Each transfer is signed off by 2 of 3 quantum-safe guardians.');
    await shot('13-bridge');
    await devnet('devnet_setReleaseVersion', ['0.0.1']);
  });
} catch (error) {
  checks.results.push({ name: 'setup', ok: false });
  console.log(`FAIL setup\n     ${error && error.stack ? error.stack : error}`);
}

await journey('after a restart the transfer stays one notification and one entry', async () => {
  await s.end();
  s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts, sessionArgs));
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  await s.open('/notifications');
  await waitFor('the activity entry', async () => (await s.findAll('#notifications-activity [data-notification-hash]')).length === 1);
  await sleep(3 * POLL_MS);
  assert.equal(notifications().filter((n) => n.summary === 'Received TLX').length, 1);
});

/** The files under `dir` whose bytes hold one of `needles` (texts, found as UTF-8 and UTF-16LE), each with what it holds. */
function filesHolding(dir, needles) {
  if (!existsSync(dir)) return [];
  const found = [];
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = join(entry.path, entry.name);
    const bytes = readFileSync(file);
    for (const needle of needles) {
      if (bytes.includes(Buffer.from(needle, 'utf8')) || bytes.includes(Buffer.from(needle, 'utf16le'))) {
        found.push(`${file}: ${needle}`);
      }
    }
  }
  return found;
}

await journey('the wipe clears every store, vault entry and record; a restart shows the welcome screen', async () => {
  await s.call('set_selected_chain_id', { chainId });
  // What the web view keeps on disk for the page: a storage key and a
  // database record, both written before the wipe and found on disk, so the
  // scan after it could find them.
  const storageMarker = `wipe-storage-marker-${process.pid}`;
  const databaseMarker = `wipe-database-marker-${process.pid}`;
  const stored = await s.wd('POST', '/execute/async', {
    script: `localStorage.setItem('journey-marker', arguments[0]);
      const done = arguments[arguments.length - 1];
      const open = indexedDB.open('journey-wipe', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('kept');
      open.onerror = () => done('open: ' + open.error);
      open.onsuccess = () => {
        const write = open.result.transaction('kept', 'readwrite');
        write.objectStore('kept').put(arguments[1], 'marker');
        write.oncomplete = () => { open.result.close(); done('stored'); };
        write.onerror = () => done('write: ' + write.error);
      };`,
    args: [storageMarker, databaseMarker],
  });
  assert.equal(stored, 'stored');
  const walletData = join(process.env.XDG_DATA_HOME, 'network.taloxen.wallet');
  const webCache = join(process.env.XDG_CACHE_HOME, 'network.taloxen.wallet');
  await waitFor('the database record on disk', () => filesHolding(walletData, [databaseMarker]).length > 0, 20_000);
  await s.open('/settings');
  await s.waitForElement('#settings-wipe');
  await settle();
  await s.click('#settings-wipe');
  await s.waitForElement('input[name="wipe-confirm"]');
  // Pasted text is compared as it is; typed characters are capitalised.
  await paste('input[name="wipe-confirm"]', 'wipe');
  await waitFor('the disabled button', async () => (await s.enabled('#settings-wipe-confirm')) === false);
  await s.type('input[name="wipe-confirm"]', 'wipe');
  await waitFor('"WIPE"', async () => (await s.run(`return document.querySelector('input[name="wipe-confirm"]').value;`)) === 'WIPE');
  await shot('14-wipe-confirm');
  await checkLayout(s, 'the wipe confirmation', '#settings-wipe-confirm');
  await s.click('#settings-wipe-confirm');
  await s.waitForPath('/onboarding/welcome');
  await s.end();

  // Nothing of the wallet is left: no local-store key, no secret-store item.
  const store = join(process.env.XDG_DATA_HOME, 'network.taloxen.wallet', 'local-store.sqlite3');
  const keys = execFileSync('python3', ['-c',
    'import sqlite3,sys,json; c=sqlite3.connect(sys.argv[1]); t=[r[0] for r in c.execute("select name from sqlite_master where type=\'table\'")]; print(json.dumps([list(r) for n in t for r in c.execute("select * from "+n)]))',
    store]).toString().trim();
  // Screens still open at the wipe read the accounts again and start an empty
  // list; nothing else may be there.
  assert.deepEqual(
    JSON.parse(keys),
    JSON.parse(keys).length ? [['taloxen.wallet.accounts.v1', '{"version":1,"accounts":[],"activeId":""}']] : [],
    'the local store holds no wallet data',
  );
  // On disk: nothing of the page's storage or database in the web view's
  // folders, and the account's address in no file of the wallet (the
  // store's write-ahead log and freed pages included).
  const addressHex = address.slice(2);
  assert.deepEqual(
    [walletData, webCache].flatMap((dir) =>
      filesHolding(dir, [storageMarker, databaseMarker, addressHex, addressHex.toLowerCase()])),
    [],
    'no file of the wallet holds its data after the wipe',
  );
  const items = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
    '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems',
    "{'service': 'taloxen.wallet.mldsa65.profile'}"]).toString().trim();
  assert.doesNotMatch(items, /\/org\/freedesktop\/secrets\/collection/, `no secret-store item is left: ${items}`);

  s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts, sessionArgs));
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  await s.open('/');
  await s.waitForPath('/onboarding/welcome');
  await shot('15-welcome-after-wipe');
});

await s.end().catch((error) => console.log(`closing: ${error}`));
for (const child of children) child.kill('SIGTERM');
rmSync(work, { recursive: true, force: true });
checks.exit();
