import { Download, FileCheck2, FileUp, LockOpen, RefreshCw, ShieldCheck, Users } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';

import { core } from '../../bridge/commands';
import { useAccountSnapshot, useCoreValue, usePageRules } from '../../bridge/hooks';
import {
  security,
  type AccountBackupStatus,
  type KitSummary,
  type RehearsalResult,
  type SecuritySnapshot,
} from '../../bridge/securityCommands';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { DebugOnly } from '../../components/DebugOnly';
import { Input } from '../../components/Input';
import { NewPasscodeFields } from '../../components/NewPasscodeFields';
import { PageContainer, PageHeader } from '../../components/Page';
import { GroupRow, SettingsGroup } from '../../components/Settings';
import { WarningCard } from '../../components/WarningCard';
import { newPasscodeState } from '../../lib/newPasscode';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';
import { KeyValue, LoadingPage } from './KeyValue';
import { isHashLadder, isUnlocked, keyVersion, keyWord, lastRotationAt, localDateTime, messageOf, shorten, useSignaturesLeft } from './securityView';
import './security.css';

type KitState =
  | { kind: 'idle' }
  | { kind: 'exporting' }
  | { kind: 'exported' }
  | { kind: 'exportedAll'; saved: AccountBackupStatus[] }
  | { kind: 'reading' }
  | { kind: 'reviewed'; summary: KitSummary }
  | { kind: 'restoring'; summary: KitSummary }
  | { kind: 'restored' }
  | { kind: 'error'; message: string };

/**
 * "/recovery": export, restore and rehearse the Recovery Kit, and rotate the
 * control key. With `?next=home` (the onboarding's "Export now") a finished
 * export returns to the home tab.
 */
export function RecoveryScreen({ params }: ScreenProps) {
  const { snapshot, run } = useAccountSnapshot();
  const s = snapshot as SecuritySnapshot | undefined;
  const rules = usePageRules();
  const [passcode, setPasscode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [pasted, setPasted] = useState('');
  const [kit, setKit] = useState<KitState>({ kind: 'idle' });
  const [rehearsing, setRehearsing] = useState(false);
  const [rehearsal, setRehearsal] = useState<RehearsalResult>();
  const [rehearsalError, setRehearsalError] = useState<string>();
  const [rotating, setRotating] = useState(false);
  const chainId = s?.chainId ?? s?.account.chainId;
  const backup = useCoreValue(() => security.getBackupState(chainId), [chainId, kit.kind], {
    reloadOnWalletChange: true,
  });
  // Every account's kit state: a kit holds one account's key, so each needs its own.
  const accountBackups = useCoreValue(() => security.listAccountBackups(chainId), [chainId, kit.kind], {
    reloadOnWalletChange: true,
  });
  const rehearsed = useCoreValue(() => security.getRehearsalState(chainId), [chainId, kit.kind, rehearsal]);
  const pending = useCoreValue(() => security.pendingRotation(), [chainId, s?.pqRotateStatus], {
    reloadOnWalletChange: true,
  });
  const signaturesLeft = useSignaturesLeft(s);
  // A summary belongs to the text and passcode it was read with.
  useEffect(() => {
    setKit((k) => (k.kind === 'reviewed' ? { kind: 'idle' } : k));
  }, [pasted, passcode]);

  if (!s) {
    return <LoadingPage id="recovery-screen" title="Recovery & Rotation" />;
  }
  const hashLadder = isHashLadder(s);
  const K = keyWord(s);
  const unlocked = isUnlocked(s);
  // Without any wallet there is nothing to unlock: restoring a kit is how
  // this device gets one ("Recover Account" on the connect screen).
  const noWallet = s.walletStatus === 'no-wallet';
  const pqNetwork = s.isTaloxenDevnet !== false;
  const deployed = s.account.deployed;
  const backedUp = s.account.security.recovery === 'active';
  const lastBackupAt = backup.value?.backedUp ? backup.value.lastBackupAt : undefined;
  const busy = kit.kind === 'exporting' || kit.kind === 'reading' || kit.kind === 'restoring';
  const longEnough = passcode.length >= rules.minPasscodeLength;
  const newPasscode = newPasscodeState(passcode, confirmation, rules.minPasscodeLength);
  const rotationRunning = rotating || s.pqRotateStatus === 'requesting';
  const rotationPending = pending.value ?? undefined;
  const canRotate =
    unlocked && pqNetwork && (deployed || hashLadder) && !rotationRunning && !rotationPending;

  /** One kit action: its running state, then its outcome or its failure. */
  const kitStep = async (running: KitState, work: () => Promise<KitState>, fallback: string) => {
    setKit(running);
    try {
      setKit(await work());
    } catch (error) {
      setKit({ kind: 'error', message: messageOf(error, fallback) });
    }
  };
  const exportKit = () => {
    if (!longEnough) {
      setKit({ kind: 'error', message: 'Choose a backup passcode with at least 8 characters.' });
      return;
    }
    void kitStep({ kind: 'exporting' }, async () => {
      await security.saveEncryptedKit(passcode, chainId);
      setPasscode('');
      setConfirmation('');
      void run('refresh');
      if (params.get('next') === 'home') navigate('/(tabs)/home', { replace: true });
      return { kind: 'exported' };
    }, 'Could not export PQ backup.');
  };
  const exportMissing = () => {
    if (!longEnough) {
      setKit({ kind: 'error', message: 'Choose a backup passcode with at least 8 characters.' });
      return;
    }
    void kitStep({ kind: 'exporting' }, async () => {
      const saved = await security.saveMissingKits(passcode, chainId);
      setPasscode('');
      setConfirmation('');
      void run('refresh');
      return { kind: 'exportedAll', saved };
    }, 'Could not export PQ backup.');
  };
  const openKitFile = () => {
    security.openKitFile().then(
      (file) => {
        if (file) setPasted(file.text);
      },
      (error: unknown) => setKit({ kind: 'error', message: messageOf(error, 'The file could not be opened.') }),
    );
  };
  const exportPlain = () =>
    void kitStep({ kind: 'exporting' }, async () => {
      await security.savePlainKit(chainId);
      return { kind: 'exported' };
    }, 'Could not export PQ backup.');
  const review = () => {
    if (!longEnough) {
      setKit({ kind: 'error', message: 'Enter the backup passcode before reviewing this backup.' });
      return;
    }
    void kitStep({ kind: 'reading' }, async () => ({
      kind: 'reviewed',
      summary: await security.inspectKit(pasted, passcode, chainId),
    }), 'Could not read PQ backup.');
  };
  const confirmRestore = (summary: KitSummary) =>
    void kitStep({ kind: 'restoring', summary }, async () => {
      await security.restoreKit(pasted, passcode, chainId);
      // After a wipe the account list is rebuilt from the restored slot.
      await core.ensureAccountsRegistry().catch(() => {});
      setPasted('');
      setPasscode('');
      setConfirmation('');
      void run('refresh');
      if (noWallet) navigate('/(tabs)/home', { replace: true });
      return { kind: 'restored' };
    }, 'Could not restore PQ backup.');
  const rehearse = async () => {
    setRehearsal(undefined);
    setRehearsalError(undefined);
    if (!longEnough) {
      setRehearsalError('Enter the backup passcode to rehearse a recovery.');
      return;
    }
    setRehearsing(true);
    try {
      setRehearsal(await security.rehearse(passcode, chainId, pasted.trim() ? pasted : undefined));
    } catch (error) {
      setRehearsalError(messageOf(error, 'Could not rehearse the recovery.'));
    } finally {
      setRehearsing(false);
    }
  };
  const rotate = async () => {
    setRotating(true);
    try {
      await run('rotatePQKey' as never);
    } catch {
      // The snapshot publishes the failure.
    } finally {
      setRotating(false);
      pending.reload();
    }
  };

  const restoreSummary = kit.kind === 'reviewed' || kit.kind === 'restoring' ? kit.summary : undefined;
  const allAccounts = accountBackups.value ?? [];
  const missingKits = allAccounts.filter((a) => !a.backup.backedUp);
  return (
    <PageContainer id="recovery-screen">
      <PageHeader title="Recovery & Rotation" back />
      <p class="tl-caption">{`Your Taloxen address stays the same. Recovery protects the ${K} key behind it.`}</p>
      <section class="tl-card tl-stack" id="recovery-status">
        <div class="tl-score-head">
          <strong>Recovery Kit</strong>
          <Badge label={backedUp ? 'Recovery Active' : 'Recovery Missing'} />
        </div>
        <p class="tl-caption" id="recovery-account">{`For ${s.account.label} · ${shorten(s.activeAddress, 6, 4, '…', '—')}`}</p>
        <p class="tl-big-status" id="recovery-backed-up">
          {backedUp ? 'Backed up' : 'Not backed up'}
        </p>
        <p class="tl-caption">
          {backedUp && lastBackupAt
            ? `Last encrypted backup exported ${localDateTime(lastBackupAt)}.`
            : 'Export an encrypted Recovery Kit before moving significant funds. Without it, a lost device means lost account control.'}
        </p>
        {!backedUp && backup.value?.unattributedBackupAt ? (
          <p class="tl-caption" id="recovery-unattributed">
            {`A kit was saved ${localDateTime(backup.value.unattributedBackupAt)} by an earlier version, which did not note which account it holds, so it counts for none. Export a kit for this account.`}
          </p>
        ) : null}
      </section>
      {!backedUp ? (
        lastRotationAt(s) ? (
          // Right after a hash-based rotation its own outcome card says this already.
          s.pqRotateStatus === 'success' && hashLadder ? null : (
          <WarningCard
            severity="warning"
            title="Export a new Recovery Kit"
            detail={`The ${K} key was rotated. Kits exported before the rotation hold the replaced key and no longer control the account.`}
          />
          )
        ) : (
          <WarningCard
            severity="warning"
            title="No Recovery Kit on file"
            detail="Set a backup passcode below and export the encrypted kit. Store it somewhere only you control."
          />
        )
      ) : null}
      {!unlocked && !noWallet ? (
        <WarningCard
          severity="review"
          title="Unlock required"
          detail={`Unlock before exporting Recovery Kits, restoring keys, or rotating the ${K} key.`}
        />
      ) : null}
      {pqNetwork && !hashLadder && !deployed ? (
        <WarningCard
          severity="review"
          title="Deploy before rotating"
          detail="The account must exist onchain before it can authorize a PQ key rotation."
        />
      ) : null}
      {rotationPending && s.pqRotateStatus !== 'requesting' ? (
        <WarningCard
          severity="warning"
          title={hashLadder ? 'Hash-based key rotation pending' : 'PQ key rotation pending'}
          detail={
            hashLadder
              ? `Rotation ${rotationPending.transactionHash ?? ''} is not confirmed yet. The new key is saved and takes over once it confirms. Then export a new Recovery Kit: the old kit no longer controls the account.`
              : `Rotation ${rotationPending.transactionHash ?? ''} is not confirmed yet. The current ML-DSA key stays in control until it does; a second rotation cannot start meanwhile.`
          }
        />
      ) : null}
      {rotationPending && s.pqRotateStatus !== 'requesting' ? (
        <Button
          id="recovery-check-rotation"
          label="Check rotation status"
          variant="secondary"
          icon={<RefreshCw size={18} />}
          // A reload settles the rotation against the chain.
          onPress={() => void run('refresh').finally(() => pending.reload())}
        />
      ) : null}
      <RotationOutcome s={s} hashLadder={hashLadder} pendingNow={!!rotationPending} />
      {kit.kind === 'exported' ? (
        <WarningCard
          severity="info"
          title="Recovery Kit exported"
          detail="The encrypted wallet backup JSON was sent to the system share sheet."
        />
      ) : null}
      {kit.kind === 'exportedAll' ? (
        <WarningCard
          severity="info"
          title="Recovery Kits saved"
          detail={
            kit.saved.length
              ? `Saved ${kit.saved.length} ${kit.saved.length === 1 ? 'kit' : 'kits'}, one file per account: ${kit.saved.map((a) => a.label).join(', ')}.`
              : 'Every account already had a Recovery Kit. Nothing was saved.'
          }
        />
      ) : null}
      {restoreSummary ? (
        <>
          <WarningCard
            severity="review"
            title="Review backup before restore"
            detail="Confirm the account details below before replacing the on-device PQ profile."
          />
          {restoreSummary.keyType === 'hash-ladder' ? (
            <WarningCard
              severity="warning"
              title="Hash-based key: one device"
              detail="A hash-based key belongs to one device. Stop using this account on any other device before restoring it here, and wait for its pending transactions to confirm."
            />
          ) : null}
        </>
      ) : null}
      {kit.kind === 'restored' ? (
        <WarningCard
          severity="info"
          title="Recovery Kit restored"
          detail="The on-device wallet profile was replaced and live state is refreshing."
        />
      ) : null}
      {kit.kind === 'error' ? (
        <WarningCard severity="warning" title="Recovery Kit failed" detail={kit.message || 'The backup operation could not be completed.'} />
      ) : null}
      {pqNetwork ? (
        <section class="tl-card tl-stack" id="recovery-lifecycle">
          <strong>PQ key lifecycle</strong>
          <div>
            <KeyValue label="Account" value={deployed ? 'Deployed' : 'Counterfactual'} />
            <KeyValue label="Key type" value={hashLadder ? 'Hash-based (THL-1)' : 'ML-DSA-65'} />
            <KeyValue label="Key version" value={`v${keyVersion(s)}`} id="recovery-key-version" />
            {hashLadder ? (
              <KeyValue label="Signatures left" detail="On this key. Rotate before it runs out." value={signaturesLeft} />
            ) : null}
            <KeyValue
              label="Active key"
              value={shorten(
                s.pqCurrentPublicKeyCommitment ?? s.pqProfile?.currentPublicKeyCommitment,
                8,
                4,
                '…',
                'Not recorded',
              )}
            />
            <KeyValue label="Last rotation" value={lastRotationAt(s) ? 'Recorded' : 'Never'} />
          </div>
          <Button
            id="recovery-rotate"
            label={rotationRunning ? 'Rotating…' : hashLadder ? 'Rotate hash-based key' : 'Rotate PQ Key'}
            icon={<RefreshCw size={18} />}
            disabled={!canRotate}
            onPress={() => void rotate()}
          />
          {hashLadder ? (
            <p class="tl-caption">
              A fresh hash-based key with 65,536 signatures replaces the current one; the 0x address stays the same.
              The first rotation also deploys the account. Export a new Recovery Kit afterwards: the old kit no longer
              controls the account.
            </p>
          ) : null}
          {!unlocked && !noWallet ? (
            <Button
              id="recovery-unlock"
              label="Unlock Wallet"
              variant="secondary"
              icon={<LockOpen size={18} />}
              onPress={() => navigate('/unlock')}
            />
          ) : null}
        </section>
      ) : null}
      {pqNetwork ? (
        <section class="tl-card tl-stack" id="recovery-backup">
          <strong>Backup & restore</strong>
          <p class="tl-caption">{`Encrypted backup protects the active ${K} private key with a passcode before sharing.`}</p>
          <NewPasscodeFields
            label="Backup passcode"
            passcode={passcode}
            confirmation={confirmation}
            onPasscode={setPasscode}
            onConfirmation={setConfirmation}
            minLength={rules.minPasscodeLength}
          />
          <Button
            id="recovery-export"
            label={kit.kind === 'exporting' ? 'Exporting' : 'Export Encrypted'}
            icon={<Download size={18} />}
            disabled={!unlocked || !newPasscode.acceptable || busy}
            onPress={exportKit}
          />
          {allAccounts.length > 1 ? (
            <div class="tl-stack" id="recovery-all-accounts">
              <p class="tl-caption" id="recovery-missing-kits">
                {missingKits.length
                  ? `${missingKits.length} of ${allAccounts.length} accounts have no Recovery Kit for their current key: ${missingKits.map((a) => a.label).join(', ')}. Each kit holds one account's key.`
                  : 'Every account has a Recovery Kit for its current key.'}
              </p>
              {missingKits.length ? (
                <Button
                  id="recovery-export-missing"
                  label={kit.kind === 'exporting' ? 'Exporting' : `Export missing kits (${missingKits.length})`}
                  variant="secondary"
                  icon={<Download size={18} />}
                  disabled={!unlocked || !newPasscode.acceptable || busy}
                  onPress={exportMissing}
                />
              ) : null}
            </div>
          ) : null}
          <Input
            label="Paste backup JSON"
            name="backup-json"
            value={pasted}
            onInput={setPasted}
            placeholder="{ ... }"
            multiline
            mono
          />
          <Button
            id="recovery-open-file"
            label="Open file…"
            variant="tertiary"
            icon={<FileUp size={18} />}
            disabled={busy}
            onPress={openKitFile}
          />
          {restoreSummary ? (
            <div id="recovery-summary">
              <KeyValue label="Backup type" value={restoreSummary.encrypted ? 'Encrypted' : 'Plain JSON'} />
              <KeyValue label="Key type" value={restoreSummary.keyType === 'hash-ladder' ? 'Hash-based (THL-1)' : 'ML-DSA-65'} />
              <KeyValue label="Chain ID" value={String(restoreSummary.chainId)} />
              <KeyValue
                label="Account"
                value={shorten(restoreSummary.accountAddress, 6, 4, '…', 'Counterfactual')}
                id="recovery-summary-account"
              />
              <KeyValue label="Key version" value={`v${restoreSummary.keyVersion}`} />
            </div>
          ) : null}
          <Button
            id="recovery-restore"
            label={
              kit.kind === 'reading' || kit.kind === 'restoring'
                ? 'Reading'
                : restoreSummary
                  ? 'Confirm Restore'
                  : 'Review Restore'
            }
            variant="secondary"
            icon={<FileCheck2 size={18} />}
            disabled={!(unlocked || noWallet) || !pasted.trim() || !longEnough || busy}
            onPress={() => (restoreSummary ? confirmRestore(restoreSummary) : review())}
          />
          <Button
            id="recovery-rehearse"
            label={rehearsing ? 'Rehearsing recovery' : 'Rehearse Recovery'}
            variant="secondary"
            icon={<ShieldCheck size={18} />}
            disabled={!unlocked || !longEnough || rehearsing}
            onPress={() => void rehearse()}
          />
          {rehearsal ? (
            <>
              <WarningCard
                severity={rehearsal.ok ? 'info' : 'critical'}
                title={rehearsal.ok ? 'Recovery rehearsal passed' : 'Recovery rehearsal failed'}
                detail={rehearsal.detail}
              />
              <div>
                <KeyValue label="Backup version" value={rehearsal.backupFormat} />
                <KeyValue label="Key version" value={`v${rehearsal.keyVersion}`} />
                <KeyValue label="Checked" value={localDateTime(rehearsal.checkedAt)} />
              </div>
            </>
          ) : null}
          {rehearsalError ? (
            <WarningCard severity="critical" title="Recovery rehearsal failed" detail={rehearsalError} />
          ) : null}
          <p class="tl-caption" id="recovery-rehearsal-caption">
            {rehearsed.value?.lastRehearsalAt
              ? `Last rehearsal ${localDateTime(rehearsed.value.lastRehearsalAt)}: the kit decrypted and signed.`
              : 'A rehearsal exports the kit, decrypts it like a new phone would, and checks that the restored key signs. Nothing changes on this device.'}
          </p>
          <DebugOnly>
            <Button
              id="recovery-export-plain"
              label="Export Plain JSON"
              variant="tertiary"
              disabled={!unlocked || busy}
              onPress={exportPlain}
            />
          </DebugOnly>
        </section>
      ) : null}
      <SettingsGroup>
        <GroupRow
          icon={<RefreshCw size={20} aria-hidden="true" />}
          label="Key rotation"
          detail={pqNetwork ? `On-device ${K} key v${keyVersion(s)}` : 'Available on Taloxen PQ networks'}
          onPress={canRotate ? () => void rotate() : undefined}
        />
        <GroupRow
          icon={<Users size={20} aria-hidden="true" />}
          label="Guardian & multi-device recovery"
          detail="Coming soon — no on-chain guardian module yet"
          onPress={() => navigate('/guardians')}
        />
      </SettingsGroup>
    </PageContainer>
  );
}

/** The outcome of the last rotation this snapshot ran. */
function RotationOutcome({ s, hashLadder, pendingNow }: { s: SecuritySnapshot; hashLadder: boolean; pendingNow: boolean }) {
  const receipt = s.pqRotateReceipt;
  if (s.pqRotateStatus === 'success') {
    if (!hashLadder) {
      return (
        <WarningCard
          severity="info"
          title="PQ key rotated"
          detail={receipt?.transactionHash ?? 'The new ML-DSA key is now active.'}
        />
      );
    }
    return receipt?.status === 'pending' || pendingNow ? (
      <WarningCard
        severity="warning"
        title="Hash-based key rotation pending"
        detail={`Rotation ${receipt?.transactionHash ?? ''} is not confirmed yet. The new key is saved and takes over once it confirms. Then export a new Recovery Kit: the old kit no longer controls the account.`}
      />
    ) : (
      <WarningCard
        severity="warning"
        title="Hash-based key rotated"
        detail="A fresh key with 65,536 signatures is active. Export a new Recovery Kit now: the old kit no longer controls the account."
      />
    );
  }
  if (s.pqRotateStatus === 'error') {
    return (
      <WarningCard
        severity="warning"
        title={hashLadder ? 'Hash-based key rotation failed' : 'PQ key rotation failed'}
        detail={s.pqRotateError || 'The old key remains active.'}
      />
    );
  }
  return null;
}
