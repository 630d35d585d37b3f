// The security centre and recovery in the real window against a devnet on
// free ports, at 420 × 860: the security tab's score and mode, exporting an
// encrypted Recovery Kit to a file and restoring it after a wipe, rehearsing
// with a wrong and then the right passcode, rotating the ML-DSA-65 control key
// and sending with the new one (both checked by the independent verifier),
// a device key enrolled with a limit, spent within it, refused above it and
// revoked (the second device is played by the independent implementation),
// and a hash-based rotation with the devnet's leaf-reuse oracle watching.
// Files are saved through the host's save command; with --automation the
// dialog answers a file in a directory of this test (the write is real).
// Usage: node security.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';

import { deviceKeyPair, keccak256, signedDeviceCall } from '../oracle/pq_tx_sign.mjs';
import { verifyAccountAuthorization, verifyAcceptedTransaction } from '../oracle/pq_tx_verify.mjs';
import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'violet tugboat 42';
const KIT_PASSCODE = 'harbour lantern 77';
const TLX = 10n ** 18n;
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params) => devnetRpc(opts.rpc, method, params);
const saveDir = mkdtempSync(join(tmpdir(), 'taloxen-security-saves-'));

const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts, [`--automation-save-dir=${saveDir}`]));

const text = (css) => s.run(`const e = document.querySelector(arguments[0]); return e && e.textContent;`, [css]);
/** A screenshot once the screen's enter animation has finished. */
async function shot(name) {
  await waitFor('animations to finish', () =>
    s.run(`return document.getAnimations().every((a) => a.playState !== 'running');`), 10_000).catch(() => {});
  await s.screenshot(`security-${name}-420x860`);
}
/** Sets a field's value as a paste does (one input event). */
const paste = (css, value) =>
  s.run(
    `const e = document.querySelector(arguments[0]);
     const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set;
     setter.call(e, arguments[1]);
     e.dispatchEvent(new Event('input', { bubbles: true }));`,
    [css, value],
  );
const scrollTo = (css) => s.run(`document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' });`, [css]);
const savedFiles = (prefix) => readdirSync(saveDir).filter((f) => f.startsWith(prefix));
const clearSaves = () => {
  for (const f of readdirSync(saveDir)) rmSync(join(saveDir, f));
};

/** A snapshot of the active account opened through the bridge, for actions the screens of other areas own. */
async function snapshotAction(action, args = {}) {
  const { id } = await s.call('snapshot_open');
  try {
    return await s.call('snapshot_action', { id, action, args });
  } finally {
    await s.call('snapshot_close', { id }).catch(() => {});
  }
}

async function receiptOf(hash, timeoutMs = 60_000) {
  return waitFor(`receipt of ${hash}`, async () => {
    await devnet('devnet_mine', [1]).catch(() => {});
    return devnet('eth_getTransactionReceipt', [hash]);
  }, timeoutMs);
}

/** The independent verifier's view of an accepted transaction. */
async function verified(hash, chainId) {
  const raw = await devnet('eth_getRawTransactionByHash', [hash]);
  const reported = await devnet('eth_getTransactionByHash', [hash]);
  assert.ok(raw && reported, `${hash} is known to the node`);
  const result = verifyAcceptedTransaction({ raw, hash, reported, chainId, binding: null });
  assert.deepEqual(result.problems, [], `${hash} verifies`);
  return result.fields;
}

/**
 * The second device spends: an executeNative call of the account signed by
 * the device key with the independent implementation. Answers {error} (the
 * node's refusal) or {hash, receipt}.
 */
async function deviceSpend({ chainId, account, salt, device, target, valueWei }) {
  const control = await devnet('taloxen_getAccountControl', [account]);
  const gasPrice = BigInt(await devnet('eth_gasPrice', []));
  const raw = signedDeviceCall({
    chainId,
    nonce: BigInt(await devnet('eth_getTransactionCount', [account, 'pending'])),
    gasTipCap: 10n ** 9n,
    gasFeeCap: gasPrice * 2n + 10n ** 9n,
    gas: 600_000n,
    account,
    salt,
    target,
    valueWei,
    policyVersion: control.policyVersion,
    device,
  });
  try {
    await devnet('taloxen_sendRawPQTransaction', [raw]);
  } catch (error) {
    return { error: error.message };
  }
  const hash = keccak256(raw);
  return { hash, receipt: await receiptOf(hash) };
}

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  const chainId = await s.call('configured_chain_id');
  await s.call('set_selected_chain_id', { chainId });
  await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, chainId, keyType: 'mldsa65' });
  await s.call('ensure_accounts_registry');
  const preview = await s.call('get_wallet_preview');
  const address = preview.accountAddress;

  await journey('security tab: score and mode of a fresh ML-DSA-65 account; details and report', async () => {
    await s.open('/security');
    await s.waitForElement('#security-readiness');
    // Fresh: "PQ Native" (95) with the post-quantum layer (5), no kit yet:
    // without a kit the score stops at 85.
    await waitFor('the score', async () => (await text('#security-score'))?.startsWith('85'));
    assert.equal(await s.hasText('.tl-badge', 'PQ Native'), true);
    assert.equal((await text('#security-account-kind')).trim(), 'ML-DSA-65');
    await s.waitForText('ML-DSA PQ signature');
    await s.waitForText('Scoped ML-DSA keys for other devices');
    await shot('1-tab');

    await s.clickText('.tl-row-label', 'Validation mode');
    await s.waitForPath('/pq-details');
    await s.waitForText('ML-DSA control key');
    await s.waitForText('No legacy fallback detected');
    await shot('2-pq-details');

    await s.open('/readiness-report');
    await waitFor('the report score', async () => (await text('#report-score')) === '85/100');
    await s.waitForText('PQ coverage · 85%');
    await s.waitForText('Needs attention · 15%');
    await shot('3-readiness-report');
    clearSaves();
    await s.click('#report-export');
    const [file] = await waitFor('the saved report', async () => {
      const files = savedFiles('taloxen-readiness-report-');
      return files.length ? files : null;
    });
    const report = JSON.parse(readFileSync(join(saveDir, file), 'utf8'));
    assert.deepEqual(Object.keys(report), ['generatedAt', 'account', 'security', 'readinessScore', 'notes']);
    assert.equal(report.account.address, address);
    assert.equal(report.readinessScore, 85);
    assert.equal(report.security.mode, 'PQ Native');
  });

  let kitText;
  let balanceBefore;
  await journey('export an encrypted kit to a file, wipe, restore it: same address and balance', async () => {
    // Deployed and funded by the faucet (the home screen's action, run here through the core).
    await snapshotAction('deployPQAccount');
    balanceBefore = BigInt(await devnet('eth_getBalance', [address, 'latest']));
    assert.ok(balanceBefore > 0n);

    // Reached from the onboarding summary's "Export now", which returns home after the export.
    await s.open('/onboarding/summary');
    await waitFor('Export now', () => s.enabled('#summary-export-now'));
    await shot('4-summary-export-now');
    await s.click('#summary-export-now');
    await s.waitForPath('/recovery?next=home');
    await s.waitForText('Not backed up');
    await shot('4-recovery-not-backed-up');
    await s.type('input[name="passcode"]', KIT_PASSCODE);
    await s.type('input[name="confirmation"]', 'harbour lantern 7');
    await s.waitForText('Passcodes do not match');
    assert.equal(await s.enabled('#recovery-export'), false);
    await s.type('input[name="confirmation"]', KIT_PASSCODE);
    await waitFor('the export button', () => s.enabled('#recovery-export'));
    clearSaves();
    await s.click('#recovery-export');
    await s.waitForPath(/^\/(\(tabs\)\/)?home/, 60_000);
    await s.open('/recovery');
    await waitFor('Backed up', async () => (await text('#recovery-backed-up')) === 'Backed up');
    const [file] = savedFiles('taloxen-recovery-kit-');
    assert.match(file, /^taloxen-recovery-kit-\d{4}-\d{2}-\d{2}\.json$/);
    kitText = readFileSync(join(saveDir, file), 'utf8');
    const kit = JSON.parse(kitText);
    assert.equal(kit.format, 'taloxen.wallet.pq-wallet-backup.encrypted.v1');
    assert.equal(kit.preview.accountAddress, address);
    assert.equal(kitText.includes('privateKey'), false);
    await shot('5-recovery-exported');
    await s.open('/security');
    await waitFor('backed up on the tab', async () => (await text('#security-account-kind'))?.includes('backed up'));

    // Wipe, then "Recover Account" from the connect screen.
    await s.call('reset_taloxen_wallet');
    await s.call('clear_accounts_registry');
    await s.open('/connect-existing');
    await s.clickText('button', 'Recover Account');
    await s.waitForPath('/recovery');
    await s.waitForElement('textarea[name="backup-json"]');
    await paste('textarea[name="backup-json"]', kitText);
    await s.type('input[name="passcode"]', KIT_PASSCODE);
    await waitFor('Review Restore', () => s.enabled('#recovery-restore'));
    await s.click('#recovery-restore');
    await s.waitForElement('#recovery-summary');
    await s.waitForText('Review backup before restore');
    assert.equal((await text('#recovery-restore')).trim(), 'Confirm Restore');
    // The kit's summary (address, key commitment) stays in its boxes, and
    // Confirm Restore is in view and uncovered.
    await checkLayout(s, 'the restore review', '#recovery-restore');
    await scrollTo('#recovery-summary');
    await shot('6-recovery-review');
    await s.click('#recovery-restore');
    await s.waitForPath(/^\/(\(tabs\)\/)?home/, 60_000);
    assert.equal((await s.call('get_wallet_preview')).accountAddress, address);
    await s.call('ensure_accounts_registry');
    const balanceAfter = BigInt(await devnet('eth_getBalance', [address, 'latest']));
    assert.equal(balanceAfter, balanceBefore);
    await waitFor('the home balance', async () => {
      const shown = await text('#home-balance');
      return shown && shown !== '…' && !shown.startsWith('—') ? shown : null;
    });
    const activity = await s.call('list_wallet_activity', { chainId, accountAddress: address });
    assert.ok(JSON.stringify(activity).includes('PQ backup restored'), 'the restore is in the activity log');
    await shot('7-home-after-restore');
  });

  await journey('rehearse the held kit with a wrong and then the right passcode', async () => {
    await s.open('/recovery');
    await s.waitForElement('textarea[name="backup-json"]');
    await paste('textarea[name="backup-json"]', kitText);
    await s.type('input[name="passcode"]', 'not the kit passcode');
    await waitFor('Rehearse', () => s.enabled('#recovery-rehearse'));
    let mark = await s.recordMark();
    await s.click('#recovery-rehearse');
    await s.waitForRecord('text', /Recovery rehearsal failed/, 60_000, mark);
    await s.waitForText('Wrong passcode. Check it and try again.');
    await scrollTo('#recovery-rehearsal-caption');
    await shot('8-rehearsal-failed');
    await s.type('input[name="passcode"]', KIT_PASSCODE);
    mark = await s.recordMark();
    await s.click('#recovery-rehearse');
    await s.waitForRecord('text', /Recovery rehearsal passed/, 60_000, mark);
    await s.waitForText('The kit decrypts and signs: ML-DSA key v1');
    await waitFor('the rehearsal caption', async () => (await text('#recovery-rehearsal-caption'))?.startsWith('Last rehearsal'));
    await scrollTo('#recovery-rehearsal-caption');
    await shot('9-rehearsal-passed');
  });

  await journey('rotate the ML-DSA-65 control key, then send with the new key; both verify independently', async () => {
    const before = await s.call('get_wallet_preview');
    await s.open('/recovery');
    await waitFor('Rotate PQ Key', () => s.enabled('#recovery-rotate'), 60_000);
    const mark = await s.recordMark();
    await s.click('#recovery-rotate');
    await s.waitForRecord('text', /PQ key rotated/, 180_000, mark);
    await waitFor('key version 2', async () => (await text('#recovery-key-version')) === 'v2', 60_000);
    // The kit on file holds the replaced key: not backed up any more.
    await waitFor('Not backed up', async () => (await text('#recovery-backed-up')) === 'Not backed up', 60_000);
    await s.waitForText('Export a new Recovery Kit');
    await shot('10-rotated');
    const after = await s.call('get_wallet_preview');
    assert.equal(after.accountAddress, before.accountAddress);
    assert.equal(after.keyVersion, 2);
    const rotationHash = after.lastRotationTransactionHash;
    assert.ok(rotationHash, 'the rotation hash is recorded');
    await s.open('/security');
    await s.waitForText('Export a new Recovery Kit');
    await shot('11-tab-after-rotation');

    const target = '0x52908400098527886E0F7030069857D2E4169EE7';
    const sent = await snapshotAction('sendPQTransfer', { target, valueWei: (TLX / 100n).toString() });
    const sendHash = sent.transactionHash;
    assert.ok(sendHash);
    await receiptOf(sendHash);
    const rotation = await verified(rotationHash, chainId);
    const send = await verified(sendHash, chainId);
    // The rotation is signed by the old key, the send by the new one, under a later policy version.
    // The rotation is authorised and signed by the old key (v1 is the deployment key)…
    assert.equal(rotation.pqPublicKey.toLowerCase(), before.deploymentPublicKey.toLowerCase());
    const authorisation = verifyAccountAuthorization(rotation, chainId, rotation.pqPublicKey);
    assert.equal(authorisation?.functionName, 'rotatePQKey');
    assert.equal(authorisation.ok, true, 'the old key authorised the rotation');
    // …the send by the new key, under a later policy version.
    assert.equal(keccak256(send.pqPublicKey).toLowerCase(), after.currentPublicKeyCommitment.toLowerCase());
    assert.notEqual(send.pqPublicKey, rotation.pqPublicKey);
    assert.ok(send.policyVersion > rotation.policyVersion);
    const spend = verifyAccountAuthorization(send, chainId, send.pqPublicKey);
    assert.equal(spend?.ok, true, 'the new key authorised the send');
  });

  await journey('device key: enrol with a limit, on chain, spend within it, refused above it, revoke', async () => {
    const device = deviceKeyPair(randomBytes(32));
    await s.open('/devices');
    await s.waitForText('Enrol a device');
    await s.type('input[name="device-label"]', 'Laptop');
    await paste('textarea[name="device-key"]', device.publicKey);
    await s.type('input[name="device-limit"]', '0.05');
    await s.type('input[name="device-window"]', '24');
    await s.type('input[name="device-expiry"]', '30');
    await waitFor('Enrol device key', () => s.enabled('#devices-enrol'), 60_000);
    let mark = await s.recordMark();
    await s.click('#devices-enrol');
    await s.waitForRecord('text', /^Enrolled "Laptop"/, 180_000, mark);
    await waitFor('the key listed as active', async () => (await s.bodyText()).includes('Active · v'), 60_000);
    await waitFor('the scope', async () => /0\.050* TLX per 24 h, any target/.test(await s.bodyText()));
    await scrollTo('#devices-list');
    await shot('12-devices-enrolled');

    const commitment = keccak256(device.publicKey);
    const onChain = await devnet('taloxen_getDeviceKey', [address, commitment]);
    assert.equal(onChain.exists, true);
    assert.equal(onChain.active, true);

    const salt = (await s.call('get_wallet_preview')).deploymentSalt;
    const target = '0x52908400098527886E0F7030069857D2E4169EE7';
    const within = await deviceSpend({ chainId, account: address, salt, device, target, valueWei: TLX / 50n });
    assert.equal(within.error, undefined, within.error);
    assert.equal(within.receipt.status, '0x1', 'a spend within the limit succeeds');
    const above = await deviceSpend({ chainId, account: address, salt, device, target, valueWei: TLX / 25n });
    const refusal = above.error ?? above.receipt.revertReason;
    assert.equal(above.receipt?.status ?? '0x0', '0x0', 'a spend above the limit fails');
    assert.equal(refusal, "executeNative: value exceeds the device key's limit for this window");

    // The screen reads what was spent.
    await s.open('/devices');
    await waitFor('the spent amount', async () => /Spent this window\s+0\.020* TLX/.test(await s.bodyText()), 60_000);
    mark = await s.recordMark();
    await s.clickText('button', 'Revoke');
    await s.waitForRecord('text', /^Revoked "Laptop"/, 180_000, mark);
    await waitFor('Revoked state', async () => (await s.bodyText()).includes('Revoked'), 60_000);
    await s.waitForElement('button');
    await s.waitForText('Remove from list');
    await scrollTo('#devices-list');
    await shot('13-devices-revoked');
    assert.equal((await devnet('taloxen_getDeviceKey', [address, commitment])).active, false);
    const afterRevoke = await deviceSpend({ chainId, account: address, salt, device, target, valueWei: 1n });
    assert.ok(afterRevoke.error || afterRevoke.receipt.status === '0x0', 'a revoked key cannot spend');

    await s.open('/guardians');
    await s.waitForText('Guardian recovery — coming soon');
    await shot('14-guardians');
  });

  await journey('hash-based account: rotation with the leaf-reuse oracle watching', async () => {
    const reusesBefore = await devnet('devnet_leafReuseAttempts', []);
    const entry = await s.call('create_account', { label: 'Ladder', keyType: 'hash-ladder', chainId });
    await s.call('set_active_account', { id: entry.id, chainId });
    const ladder = (await s.call('get_wallet_preview')).accountAddress;
    await devnet('devnet_fund', [ladder, `0x${(2n * TLX).toString(16)}`]);
    // One send on the first key.
    const first = await snapshotAction('sendPQTransfer', { target: address, valueWei: (TLX / 100n).toString() });
    await receiptOf(first.transactionHash);

    await s.open('/recovery');
    await s.waitForText('Rotate hash-based key');
    await waitFor('the rotation button', () => s.enabled('#recovery-rotate'), 60_000);
    const mark = await s.recordMark();
    await s.click('#recovery-rotate');
    await s.waitForRecord('text', /Hash-based key rotat(ed|ion pending)/, 180_000, mark);
    await shot('15-hash-ladder-rotated');
    await waitFor('the rotation to settle', async () => {
      await devnet('devnet_mine', [1]).catch(() => {});
      return (await s.call('get_pending_key_rotation')) === null;
    }, 120_000);

    const second = await snapshotAction('sendPQTransfer', { target: address, valueWei: (TLX / 100n).toString() });
    await receiptOf(second.transactionHash);
    const a = await verified(first.transactionHash, chainId);
    const b = await verified(second.transactionHash, chainId);
    assert.equal(a.pqAlgorithm, 2);
    assert.equal(b.pqAlgorithm, 2);
    assert.notEqual(a.pqPublicKey, b.pqPublicKey, 'the send after the rotation uses the new key');
    assert.equal(await devnet('devnet_leafReuseAttempts', []), reusesBefore, 'no leaf was offered twice');
    await s.open('/security');
    await s.waitForText('signatures left');
    assert.equal(await s.run('return document.body.innerText.includes("Device keys");'), false);
    await shot('16-hash-ladder-tab');
  });
} finally {
  await s.end().catch(() => {});
  rmSync(saveDir, { recursive: true, force: true });
}
checks.exit();
