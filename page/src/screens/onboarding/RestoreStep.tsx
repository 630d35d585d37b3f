import { FileUp } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { core, type RecoveryKitSummary } from '../../bridge/commands';
import { security } from '../../bridge/securityCommands';
import { useConfiguredChainId, usePageRules } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import { FullAddress } from '../../components/FullAddress';
import { Input } from '../../components/Input';
import { NewPasscodeFields } from '../../components/NewPasscodeFields';
import { PageContainer, StepHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { newPasscodeState } from '../../lib/newPasscode';
import { inFlow, stepOf } from '../../lib/onboardingSteps';
import { navigate } from '../../router';

/** Applies the name chosen on the label step to the account that is now active. */
export async function applyAccountLabel(label: string) {
  const name = label.trim();
  if (!name) return;
  await core.ensureAccountsRegistry();
  const active = await core.getActiveAccount();
  if (active) await core.renameAccount(active.id, name);
}

/**
 * "Recover an account": restores a wallet from a pasted recovery kit. The
 * kit's summary is shown first; the restored key is encrypted under a new
 * wallet passcode.
 */
export function RestoreStep({ label }: { label: string }) {
  const chainId = useConfiguredChainId();
  const { minPasscodeLength } = usePageRules();
  const [kit, setKit] = useState('');
  const [kitPasscode, setKitPasscode] = useState('');
  const [passcode, setPasscode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [summary, setSummary] = useState<RecoveryKitSummary>();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string>();

  const kitPresent = kit.trim().length > 0;
  const passcodeOk = newPasscodeState(passcode, confirmation, minPasscodeLength).acceptable;

  const inspect = async () => {
    setRunning(true);
    setError(undefined);
    try {
      setSummary(await core.inspectRecoveryKit(kit, kitPasscode || undefined, chainId));
    } catch (e) {
      setSummary(undefined);
      setError((e as Error).message || 'Could not read the Recovery Kit.');
    } finally {
      setRunning(false);
    }
  };

  const openFile = () => {
    setError(undefined);
    security.openKitFile().then(
      (file) => {
        if (!file) return;
        setKit(file.text);
        setSummary(undefined);
      },
      (e: Error) => setError(e.message || 'The file could not be opened.'),
    );
  };

  const restore = async () => {
    if (!summary || !passcodeOk || running) return;
    setRunning(true);
    setError(undefined);
    try {
      if (summary.encrypted && kitPasscode && kitPasscode !== passcode) {
        // The kit keeps its own passcode: import it into a slot of its own,
        // re-encrypted under the new wallet passcode, and make that slot active.
        const result = await core.importBackupIntoNewSlot(kit, kitPasscode, passcode, chainId);
        await core.switchWalletSlot(result.slot, chainId);
        await core.unlockWalletProfile(passcode, chainId);
      } else {
        await core.restoreRecoveryKit(kit, passcode, chainId);
      }
      setKit('');
      setKitPasscode('');
      await applyAccountLabel(label).catch(() => {});
      navigate(inFlow('/onboarding/generating', 'recover'), { replace: true });
    } catch (e) {
      setError((e as Error).message || 'Could not restore the account.');
      setRunning(false);
    }
  };

  return (
    <PageContainer
      id="restore-screen"
      footer={
        summary ? (
          <Button
            id="restore-account"
            label={running ? 'Restoring…' : 'Restore account'}
            disabled={!passcodeOk || running}
            onPress={() => void restore()}
          />
        ) : (
          <Button
            id="restore-check"
            label="Check kit"
            variant="secondary"
            disabled={!kitPresent || running}
            onPress={() => void inspect()}
          />
        )
      }
    >
      <StepHeader
        back
        {...stepOf('recover', 'passcode')}
        title="Restore your account"
        intro="Open or paste your exported Recovery Kit. Its key is encrypted on this device under a new wallet passcode."
      />
      <Input
        label="Recovery Kit JSON"
        name="kit"
        value={kit}
        onInput={(v) => {
          setKit(v);
          setSummary(undefined);
        }}
        placeholder="Paste the exported kit"
        multiline
        mono
      />
      <Button id="restore-open-file" label="Open file…" variant="tertiary" icon={<FileUp size={18} />} disabled={running} onPress={openFile} />
      <Input
        label="Kit passcode (encrypted kits)"
        name="kitPasscode"
        value={kitPasscode}
        onInput={(v) => {
          setKitPasscode(v);
          setSummary(undefined);
        }}
        secure
        onSubmit={() => kitPresent && !running && void inspect()}
      />
      {summary ? (
        <div class="tl-card tl-col" id="kit-summary">
          <span class="tl-text tl-text-label text-tl-mist">Recovery Kit</span>
          <FullAddress address={summary.accountAddress as string} />
          <span class="text-tl-mist">
            {summary.keyType === 'hash-ladder' ? 'Hash-based (THL-1)' : 'ML-DSA-65'} ·{' '}
            {summary.encrypted ? 'Encrypted kit' : 'Plain kit'}
          </span>
        </div>
      ) : null}
      {summary ? (
        <section class="tl-form">
          <NewPasscodeFields
            label="New wallet passcode"
            passcode={passcode}
            confirmation={confirmation}
            onPasscode={setPasscode}
            onConfirmation={setConfirmation}
            minLength={minPasscodeLength}
            onSubmit={() => void restore()}
          />
        </section>
      ) : null}
      {error ? <WarningCard severity="critical" title="Restore failed" detail={error} /> : null}
    </PageContainer>
  );
}
