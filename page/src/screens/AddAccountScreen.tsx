import { Eye, FileKey, FileUp, Sparkles } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { core, type KeyType } from '../bridge/commands';
import {
  useAccountSnapshot,
  useConfiguredChainId,
  useCoreValue,
  useHashLadderAvailability,
  usePageRules,
} from '../bridge/hooks';
import { security } from '../bridge/securityCommands';
import { Button } from '../components/Button';
import { IconTile } from '../components/IconTile';
import { Input } from '../components/Input';
import { KeyTypePicker } from '../components/KeyTypePicker';
import { PageContainer, PageHeader } from '../components/Page';
import { WarningCard } from '../components/WarningCard';
import { radioGroupKeyDown } from '../lib/radioGroup';
import { goBack } from '../router';
import { HASH_LADDER_CARD, paint } from './onboarding/PasscodeScreen';

type Mode = 'new' | 'import' | 'watch';

const MODES = [
  {
    mode: 'new',
    Icon: Sparkles,
    title: 'New account',
    detail: 'Generate a fresh post-quantum key and a new 0x address.',
  },
  {
    mode: 'import',
    Icon: FileKey,
    title: 'Import Recovery Kit',
    detail: 'Add an existing Taloxen Account from its exported kit.',
  },
  { mode: 'watch', Icon: Eye, title: 'Watch address', detail: 'Follow any 0x address without a key. Read-only.' },
] as const;
const MODE_ORDER: readonly Mode[] = MODES.map((m) => m.mode);

/** Adds a further account: a new key, an imported kit or a watch-only address. */
export function AddAccountScreen() {
  const snapshot = useAccountSnapshot().snapshot;
  const configured = useConfiguredChainId();
  const chainId = snapshot?.chainId ?? configured;
  const availability = useHashLadderAvailability(chainId, snapshot?.rpcUrl);
  const { minPasscodeLength } = usePageRules();
  const unlocked = useCoreValue(() => core.isWalletUnlocked(), [], { reloadOnWalletChange: true });
  const [mode, setMode] = useState<Mode>('new');
  const [label, setLabel] = useState('');
  const [keyType, setKeyType] = useState<KeyType>('mldsa65');
  const [kit, setKit] = useState('');
  const [kitPasscode, setKitPasscode] = useState('');
  const [address, setAddress] = useState('');
  const [passcode, setPasscode] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string>();

  const locked = unlocked.value === false;
  const showPasscode = locked && mode !== 'watch';
  const hashLadder = keyType === 'hash-ladder';
  const inputPresent =
    mode === 'new'
      ? !hashLadder || (availability.active && !availability.checking)
      : mode === 'import'
        ? kit.trim().length > 0
        : address.trim().length > 0;
  const enabled =
    !running &&
    unlocked.value !== undefined &&
    inputPresent &&
    (!showPasscode || passcode.length >= minPasscodeLength);

  const submit = async () => {
    if (!enabled) return;
    setRunning(true);
    setError(undefined);
    try {
      // A typed passcode must open this wallet before anything is created:
      // a typo would otherwise seal the new key under a passcode nobody knows.
      if (showPasscode) await core.unlockWalletProfile(passcode, chainId);
      const typed = showPasscode ? passcode : undefined;
      let entry;
      if (mode === 'new') {
        if (hashLadder && chainId !== undefined) {
          await core.checkHashLadderCreation(chainId);
          await paint();
        }
        entry = await core.createAccount({ label: label || undefined, passcode: typed, chainId, keyType });
      } else if (mode === 'import') {
        entry = await core.importAccountFromKit({
          encoded: kit,
          kitPasscode: kitPasscode || undefined,
          label: label || undefined,
          walletPasscode: typed,
          chainId,
        });
        setKit('');
        setKitPasscode('');
      } else {
        entry = await core.addWatchOnlyAccount(address, label || undefined);
      }
      await core.setActiveAccount(entry.id, chainId);
      goBack('/(tabs)/accounts');
    } catch (e) {
      setError((e as Error).message || 'Could not add the account');
      setRunning(false);
    }
  };

  const buttonLabel = running
    ? mode === 'watch'
      ? 'Adding…'
      : hashLadder && mode === 'new'
        ? 'Generating hash-based key…'
        : 'Generating ML-DSA key…'
    : mode === 'new'
      ? 'Create account'
      : mode === 'import'
        ? 'Import account'
        : 'Add watch-only';

  return (
    <PageContainer
      id="add-account-screen"
      footer={<Button id="add-account-submit" label={buttonLabel} disabled={!enabled} onPress={() => void submit()} />}
    >
      <PageHeader title="Add account" back centered />
      <div
        class="tl-mode-list"
        role="radiogroup"
        aria-label="Account kind"
        onKeyDown={radioGroupKeyDown(
          MODE_ORDER,
          MODE_ORDER.map(() => true),
          mode,
          (m) => {
            setMode(m);
            setError(undefined);
          },
        )}
      >
        {MODES.map(({ mode: m, Icon, title, detail }) => (
          <button
            type="button"
            role="radio"
            aria-checked={mode === m}
            tabIndex={mode === m ? 0 : -1}
            data-mode={m}
            class={`tl-key-option${mode === m ? ' tl-key-option-chosen' : ''}`}
            onClick={() => {
              setMode(m);
              setError(undefined);
            }}
          >
            <IconTile tone={mode === m ? 'accent' : 'raised'} size={40}>
              <Icon size={18} />
            </IconTile>
            <span class="tl-key-option-text">
              <span class="tl-key-option-title">{title}</span>
              <span class="tl-key-option-detail">{detail}</span>
            </span>
          </button>
        ))}
      </div>
      <Input
        label="Name (optional)"
        name="label"
        value={label}
        onInput={setLabel}
        placeholder={mode === 'watch' ? 'e.g. Treasury' : 'e.g. Savings'}
        onSubmit={() => void submit()}
      />
      {mode === 'new' ? (
        <>
          <KeyTypePicker value={keyType} onChange={setKeyType} availability={availability} disabled={running} />
          {hashLadder ? (
            <WarningCard severity="info" title={HASH_LADDER_CARD.title} detail={HASH_LADDER_CARD.detail} />
          ) : (
            <WarningCard
              severity="info"
              title="A fresh post-quantum key"
              detail="A new ML-DSA-65 key pair and Taloxen Account address are generated and encrypted with your wallet passcode. The account becomes active right away."
            />
          )}
        </>
      ) : null}
      {mode === 'import' ? (
        <>
          <Input label="Recovery Kit JSON" name="kit" value={kit} onInput={setKit} placeholder="Paste the exported kit" multiline mono />
          <Button
            id="add-account-open-file"
            label="Open file…"
            variant="tertiary"
            icon={<FileUp size={18} />}
            onPress={() =>
              security.openKitFile().then(
                (file) => {
                  if (file) setKit(file.text);
                },
                (e: Error) => setError(e.message || 'The file could not be opened.'),
              )
            }
          />
          <Input
            label="Kit passcode (encrypted kits)"
            name="kitPasscode"
            value={kitPasscode}
            onInput={setKitPasscode}
            secure
            onSubmit={() => void submit()}
          />
          <WarningCard
            severity="info"
            title="Imported accounts keep their address"
            detail="The kit's key is re-encrypted under this wallet's passcode. Keep the original kit; it still restores the account anywhere. A hash-based (THL-1) key belongs to one device: stop using that account on any other device before importing it here."
          />
        </>
      ) : null}
      {mode === 'watch' ? (
        <>
          <Input
            label="Address"
            name="address"
            value={address}
            onInput={setAddress}
            placeholder="0x…"
            mono
            onSubmit={() => void submit()}
          />
          <WarningCard
            severity="info"
            title="Read-only"
            detail="A watch-only account cannot send, sign or connect to apps. Switch to a key-backed account for that."
          />
        </>
      ) : null}
      {showPasscode ? (
        <Input
          label="Wallet passcode"
          name="walletPasscode"
          value={passcode}
          onInput={setPasscode}
          secure
          onSubmit={() => void submit()}
        />
      ) : null}
      {error ? <WarningCard severity="warning" title="Could not add account" detail={error} /> : null}
    </PageContainer>
  );
}
