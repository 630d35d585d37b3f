// Recovery Kits of several accounts in the real window against a devnet on
// free ports, at 420 × 860 and 380 × 640: a kit exported for one account
// leaves the other asking for its own (home, security tab, score, recovery
// screen all speak of the active account); "Export missing kits" saves the
// other's kit in a file of its own; after a wipe both come back from their
// files through "Open file…" (the native open dialog, typed into with real X
// key events), the first through onboarding's restore and the second as an
// imported account, with the same addresses and balances, and neither asks
// for a backup again.
// A hash-based send from the restored account shows pending on home and
// settles by itself. Saves go through the host's save command; with
// --automation the dialog answers a file in a directory of this test (the
// write is real).
// Usage: node recovery.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, emptyWallet, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { atBothSizes, setViewport } from './lib/viewport.mjs';
import { Checks, Session, sleep, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const here = dirname(fileURLToPath(import.meta.url));
const PASSCODE = 'copper kettle 58';
const KIT_PASSCODE = 'granite meadow 31';
const TLX = 10n ** 18n;
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);
const saveDir = mkdtempSync(join(tmpdir(), 'taloxen-recovery-saves-'));

// Every screen the journeys take a picture of is also checked against the WCAG A/AA rules.
const s = checkEveryScreen(
  await Session.start(opts.driver, opts.binary, opts.artifacts, [`--automation-save-dir=${saveDir}`]),
);

const text = (css) => s.run(`const e = document.querySelector(arguments[0]); return e && e.textContent;`, [css]);
const bodyHas = async (words) => (await s.bodyText()).includes(words);
/** Pictures at both sizes, the part that matters scrolled to the top. */
const shot = (name, show) =>
  atBothSizes(
    s,
    `recovery-${name}`,
    // A focused field would pull the view back to itself; the part shown is
    // scrolled to and given two frames before the picture.
    async () => {
      await s.run('document.activeElement?.blur();');
      if (show) {
        await s.run('document.querySelector(arguments[0]).scrollIntoView({ block: "start" });', [show]);
        await s.wd('POST', '/execute/async', {
          script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
          args: [],
        });
      }
    },
    { show },
  );
/** Waits until the text of `css` passes `ok`; a time-out names the last text shown. */
async function waitForShown(what, css, ok, timeoutMs) {
  let last;
  try {
    await waitFor(what, async () => ok((last = await text(css))), timeoutMs);
  } catch {
    throw new Error(`timed out waiting for ${what}: ${css} showed ${JSON.stringify(last)}`);
  }
}
const savedKits = () => readdirSync(saveDir).filter((f) => f.startsWith('taloxen-recovery-kit-')).sort();

/** Clicks an element once scrolled to the middle of the view (clear of the tab bar and footers). */
async function clickCentered(css) {
  await waitFor(`${css} to take a click`, async () => {
    const found = await s.run(
      `const el = document.querySelector(arguments[0]);
       if (!el) return false;
       el.scrollIntoView({ block: 'center' });
       return true;`,
      [css],
    );
    if (!found) return false;
    await s.wd('POST', `/element/${await s.find(css)}/click`, {});
    return true;
  }, 30_000);
}

function dialogHasFocus() {
  const active = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).match(/0x[0-9a-f]+/i);
  if (!active || /^0x0+$/.test(active[0])) return false;
  const type = execFileSync('xprop', ['-id', active[0], '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' });
  return type.includes('_NET_WM_WINDOW_TYPE_DIALOG');
}

/** Types a path into the native open dialog that has the focus and presses Return until it closes. */
async function answerOpenDialog(path) {
  await waitFor('the open dialog to take the focus', dialogHasFocus, 30_000);
  // The chooser draws its entry just after it maps.
  await sleep(800);
  const keys = (...k) => execFileSync('python3', [join(here, 'lib', 'x_keys.py'), ...k]);
  keys('key:ctrl+l', `text:${path}`);
  for (let attempt = 0; attempt < 4; attempt++) {
    await sleep(500);
    keys('key:Return');
    const closed = await waitFor('the open dialog to close', () => {
      try {
        return !dialogHasFocus();
      } catch {
        return false;
      }
    }, 4_000).catch(() => false); // still open: pressed again, then the picture below and the failure
    if (closed) return;
  }
  execFileSync('import', ['-window', 'root', join(opts.artifacts, 'recovery-open-dialog-stuck.png')]);
  throw new Error('the open dialog did not close');
}

/** The home screen of the active account once its balance is drawn. */
async function openHome() {
  await s.open('/home');
  await waitFor('the home balance', async () => {
    const shown = await text('#home-balance');
    return shown && shown !== '…' ? shown : null;
  });
}

/**
 * A core call that may wait behind the wallet's own work on a freshly
 * imported hash-based key (its first load builds the key's tree): asked again
 * when one request outlasts the driver's time-out.
 */
function patientCall(command, args = {}) {
  return waitFor(`${command} to answer`, async () => {
    try {
      return { value: await s.call(command, args) };
    } catch (error) {
      if (error.name === 'TimeoutError') return null;
      throw error;
    }
  }, 300_000).then((answer) => answer.value);
}

/** Types the backup passcode and its confirmation on the recovery screen. */
async function typeBackupPasscode() {
  await s.type('input[name="passcode"]', KIT_PASSCODE);
  await s.type('input[name="confirmation"]', KIT_PASSCODE);
}

let chainId;
let first;
let second;
const kits = {};
const balances = {};

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  chainId = await emptyWallet(s);
  await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, chainId, keyType: 'mldsa65' });
  await s.call('ensure_accounts_registry');
  const firstEntry = await s.call('get_active_account');
  await s.call('rename_account', { id: firstEntry.id, label: 'Everyday' });
  // The second account is hash-based, as in the report: created after the first kit.
  const secondEntry = await s.call('create_account', { label: 'Savings', keyType: 'hash-ladder', chainId });
  const accounts = await s.call('list_accounts', { includeHidden: true, resolve: true });
  first = { id: firstEntry.id, address: accounts.find((a) => a.id === firstEntry.id).resolvedAddress };
  second = { id: secondEntry.id, address: accounts.find((a) => a.id === secondEntry.id).resolvedAddress };
  assert.ok(first.address && second.address);
  // What an earlier version left: one kit time for the whole chain, naming no account.
  execFileSync('python3', [
    '-c',
    'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("insert or replace into items (key, value) values (?, ?)", (sys.argv[2], sys.argv[3])); c.commit()',
    join(process.env.XDG_DATA_HOME, 'network.taloxen.wallet', 'local-store.sqlite3'),
    `taloxen.wallet.backup.v1.${chainId}`,
    '2026-01-01T00:00:00.000Z',
  ]);
  await devnet('devnet_fund', [first.address, `0x${(3n * TLX).toString(16)}`]);
  await devnet('devnet_fund', [second.address, `0x${(2n * TLX).toString(16)}`]);

  await journey('two accounts: a kit of the first leaves the second asking for its own', async () => {
    await s.open('/recovery');
    await waitFor('Not backed up', async () => (await text('#recovery-backed-up')) === 'Not backed up');
    await waitFor('both accounts listed without a kit', async () =>
      (await text('#recovery-missing-kits'))?.startsWith('2 of 2 accounts have no Recovery Kit'));
    // The earlier version's time counts for neither account, and the screen says so.
    await waitFor('the earlier kit named', async () =>
      (await text('#recovery-unattributed'))?.includes('by an earlier version, which did not note which account it holds'));
    await shot('0-earlier-kit-counts-for-none', '#recovery-status');
    await typeBackupPasscode();
    await waitFor('Export Encrypted', () => s.enabled('#recovery-export'));
    await clickCentered('#recovery-export');
    await waitFor('Backed up', async () => (await text('#recovery-backed-up')) === 'Backed up', 60_000);
    assert.ok((await text('#recovery-account')).startsWith('For Everyday'));
    assert.equal(await text('#recovery-unattributed'), null);
    await waitFor('the second still without one', async () =>
      (await text('#recovery-missing-kits')) ===
        "1 of 2 accounts have no Recovery Kit for their current key: Savings. Each kit holds one account's key.");
    assert.deepEqual(savedKits().length, 1);
    kits.first = readFileSync(join(saveDir, savedKits()[0]), 'utf8');
    assert.equal(JSON.parse(kits.first).preview.accountAddress, first.address);
    await checkLayout(s, 'the recovery screen with two accounts');
    await shot('1-first-exported', '#recovery-status');

    // The second account: every screen asks for its own kit.
    await s.call('set_active_account', { id: second.id, chainId });
    await openHome();
    await s.waitForText('Back up your Recovery Kit');
    await shot('2-second-home-asks', '#home-balance');
    await s.open('/security');
    await waitFor('the hash-based account on the tab', async () => (await text('#security-account-kind'))?.trim() === 'hash-based');
    // PQ Native (95) and the post-quantum layer (5), no kit: 85.
    await waitForShown('the score without a kit', '#security-score', (t) => t?.startsWith('85'));
    await shot('3-second-security');
    await s.open('/recovery');
    await waitFor('Not backed up', async () => (await text('#recovery-backed-up')) === 'Not backed up');
    assert.ok((await text('#recovery-account')).startsWith('For Savings'));
    await s.waitForText('No Recovery Kit on file');
    await shot('4-second-recovery', '#recovery-status');
  });

  await journey('export missing kits: the second account gets a file of its own and stops asking', async () => {
    await s.open('/recovery');
    await waitFor('the missing count', async () => (await text('#recovery-missing-kits'))?.startsWith('1 of 2'));
    await typeBackupPasscode();
    await waitFor('Export missing kits', () => s.enabled('#recovery-export-missing'));
    assert.equal((await text('#recovery-export-missing')).trim(), 'Export missing kits (1)');
    await shot('4b-export-missing', '#recovery-all-accounts');
    await clickCentered('#recovery-export-missing');
    await s.waitForText('Saved 1 kit, one file per account: Savings.', 60_000);
    await waitFor('Backed up', async () => (await text('#recovery-backed-up')) === 'Backed up', 60_000);
    await waitFor('every account covered', async () =>
      (await text('#recovery-missing-kits')) === 'Every account has a Recovery Kit for its current key.');
    const files = savedKits();
    assert.equal(files.length, 2, files.join(', '));
    const own = files.find((f) => f.endsWith(`-${second.address.slice(2, 10).toLowerCase()}.json`));
    assert.ok(own, `a file named for the second account among ${files.join(', ')}`);
    kits.second = readFileSync(join(saveDir, own), 'utf8');
    kits.secondFile = own;
    const kit = JSON.parse(kits.second);
    assert.equal(kit.format, 'taloxen.wallet.pq-wallet-backup.encrypted.v1');
    assert.equal(kit.preview.accountAddress, second.address);
    assert.equal(kit.preview.keyType, 'hash-ladder');
    await shot('5-missing-exported', '#recovery-status');
    await openHome();
    await waitFor('no backup reminder', async () => !(await bodyHas('Back up your Recovery Kit')));
    await s.open('/security');
    await waitForShown('the full score', '#security-score', (t) => t?.startsWith('100'));
    const states = await s.call('list_account_backup_states', { chainId });
    assert.deepEqual(states.map((a) => a.backup.backedUp), [true, true]);
  });

  await journey('wipe, restore both from their files: same addresses and balances, no reminders', async () => {
    for (const account of [first, second]) {
      balances[account.id] = BigInt(await devnet('eth_getBalance', [account.address, 'latest']));
      assert.ok(balances[account.id] > 0n);
    }
    // The settings' wipe: every store key and vault entry goes, the backup
    // records with them; the devnet's endpoint is set again as the suite set it.
    await s.call('wipe_wallet_data');
    await s.call('set_builtin_rpc_override', { chainId, url: opts.rpc });
    await s.call('set_selected_chain_id', { chainId });
    assert.equal((await s.call('get_wallet_boot_state', { chainId })).status, 'no-wallet');
    // The first account through onboarding's "Recover an account", its kit opened from the file.
    await s.open('/onboarding/welcome');
    await clickCentered('#welcome-recover');
    await s.waitForPath(/^\/onboarding\/recovery-education/);
    await clickCentered('#education-continue');
    await s.waitForPath(/^\/onboarding\/account-label/);
    await s.type('input[name="label"]', 'Everyday');
    await clickCentered('#label-continue');
    await s.waitForElement('#restore-open-file');
    await shot('6-restore-open-file');
    const firstFile = savedKits().find((f) => /^taloxen-recovery-kit-\d{4}-\d{2}-\d{2}\.json$/.test(f));
    await clickCentered('#restore-open-file');
    await answerOpenDialog(join(saveDir, firstFile));
    await waitFor('the kit in the field', async () =>
      (await s.run('return document.querySelector(\'textarea[name="kit"]\').value;')) === kits.first);
    await s.type('input[name="kitPasscode"]', KIT_PASSCODE);
    await clickCentered('#restore-check');
    await s.waitForElement('#kit-summary');
    await s.type('input[name="passcode"]', KIT_PASSCODE);
    await s.type('input[name="confirmation"]', KIT_PASSCODE);
    await waitFor('Restore account', () => s.enabled('#restore-account'));
    await clickCentered('#restore-account');
    await s.waitForPath(/^\/onboarding\/address/, 60_000);
    await waitFor('Continue', () => s.enabled('#address-continue'));
    await clickCentered('#address-continue');
    await s.waitForPath(/^\/onboarding\/summary/);
    await s.waitForText('Here is your restored Taloxen Account.');
    await waitFor('the Restored row', async () => bodyHas('Restored'));
    assert.equal(await bodyHas('Kit not exported yet'), false);
    await shot('7-summary-restored');
    await waitFor('Continue to Home', () => s.enabled('#summary-continue'));
    await clickCentered('#summary-continue');
    await s.waitForPath(/^\/(\(tabs\)\/)?home/, 60_000);
    await waitFor('the home balance', async () => {
      const shown = await text('#home-balance');
      return shown && shown !== '…' ? shown : null;
    });
    assert.equal((await s.call('get_wallet_preview')).accountAddress, first.address);
    await waitFor('no backup reminder', async () => !(await bodyHas('Back up your Recovery Kit')));

    // The second account imported from its own file.
    await s.open('/add-account');
    await clickCentered('[data-mode="import"]');
    await s.waitForElement('textarea[name="kit"]');
    await clickCentered('#add-account-open-file');
    await answerOpenDialog(join(saveDir, kits.secondFile));
    await waitFor('the kit in the field', async () =>
      (await s.run('return document.querySelector(\'textarea[name="kit"]\').value;')) === kits.second);
    await s.type('input[name="kitPasscode"]', KIT_PASSCODE);
    await waitFor('Import account', () => s.enabled('#add-account-submit'));
    await clickCentered('#add-account-submit');
    await waitFor('the imported account', async () =>
      (await patientCall('list_accounts', { includeHidden: true })).length === 2, 300_000);
    await s.waitForPath(/^(?!\/add-account(?:$|[?#]))/, 300_000);

    const restored = await patientCall('list_accounts', { includeHidden: true, resolve: true });
    const addresses = [];
    for (const entry of restored) {
      await patientCall('set_active_account', { id: entry.id, chainId });
      addresses.push((await patientCall('get_wallet_preview')).accountAddress);
    }
    assert.deepEqual([...addresses].sort(), [first.address, second.address].sort());
    for (const account of [first, second]) {
      assert.equal(BigInt(await devnet('eth_getBalance', [account.address, 'latest'])), balances[account.id]);
    }
    // Neither asks for a backup: each came from its kit.
    const states = await patientCall('list_account_backup_states', { chainId });
    assert.deepEqual(states.map((a) => a.backup.backedUp), [true, true]);
    const restoredSecond = restored.find((_, i) => addresses[i] === second.address);
    await patientCall('set_active_account', { id: restoredSecond.id, chainId });
    await openHome();
    await waitForShown('the balance of the second', '#home-balance', (t) => t?.startsWith('2.0'));
    assert.equal(await bodyHas('Back up your Recovery Kit'), false);
    await shot('8-second-home-after-restore', '#home-balance');
  });

  await journey('a hash-based send from the restored account shows pending, then settles by itself', async () => {
    // Mined on the node's timer, so the send is seen pending first.
    await devnet('devnet_setBlockTime', [3000]);
    try {
      const { id } = await s.call('snapshot_open');
      let sent;
      try {
        sent = await s.call('snapshot_action', {
          id,
          action: 'sendPQTransfer',
          args: { target: first.address, valueWei: (TLX / 100n).toString() },
        });
      } finally {
        // Clean-up: the send's own outcome, checked next, is what this step is about.
        await s.call('snapshot_close', { id }).catch(() => {});
      }
      assert.equal(sent.status, 'pending');
      const shownState = () =>
        s.run(
          `const e = Array.from(document.querySelectorAll('#pending-card [data-hash]'))
             .find((x) => x.dataset.hash.toLowerCase() === arguments[0].toLowerCase());
           return e ? e.dataset.state : null;`,
          [sent.transactionHash],
        );
      await openHome();
      await waitFor('the send on the pending card', async () => (await shownState()) !== null, 30_000);
      await shot('9-hash-based-pending', '#pending-card');
      // Settled by the snapshot's own poll: nothing on the screen is pressed.
      await waitFor('the send to settle by itself', async () => (await shownState()) === 'success', 60_000);
      // The activity log follows the settled entry.
      await waitFor('the activity entry to settle', async () => {
        const activity = await s.call('list_wallet_activity', { chainId, accountAddress: second.address });
        const item = activity.find((i) => i.hash?.toLowerCase() === sent.transactionHash.toLowerCase());
        return item?.status === 'success';
      }, 20_000);
    } finally {
      // Back to the suite's usual pace; a failure here would only slow later steps.
      await devnet('devnet_setBlockTime', [1000]).catch(() => {});
    }
  });
} finally {
  // Closing the window is clean-up; the checks above decide the result.
  await s.end().catch(() => {});
  rmSync(saveDir, { recursive: true, force: true });
}
checks.exit();
