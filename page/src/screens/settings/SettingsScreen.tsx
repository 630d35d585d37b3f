import {
  Bell,
  Code2,
  Coins,
  Info,
  Lock,
  Network,
  ShieldCheck,
  Trash2,
  LifeBuoy,
  BookUser,
} from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';

import { useAccountSnapshot, useCoreValue, useWalletChange } from '../../bridge/hooks';
import { settings } from '../../bridge/settingsCommands';
import { AccountCard } from '../../components/Account';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { SettingsGroup } from '../../components/Settings';
import { ChoiceChips, Row, SettingsRow } from '../../components/SettingsRows';
import { WarningCard } from '../../components/WarningCard';
import { IconTile } from '../../components/IconTile';
import { runBeforeWipe } from '../../lib/wipe_hooks';
import { navigate } from '../../router';
import './settings.css';

const LOCK_CHOICES = [
  { value: 1, label: '1 min' },
  { value: 5, label: '5 min' },
  { value: 15, label: '15 min' },
  { value: 0, label: 'Manual' },
] as const;

/** The chain's name without its first "Taloxen " (chip labels). */
function chipLabel(name: string): string {
  return name.replace('Taloxen ', '');
}

/** "/settings": auto-lock, active chain, links to every settings area and the wipe. */
export function SettingsScreen() {
  const { snapshot, run } = useAccountSnapshot();
  const overview = useCoreValue(() => settings.overview(), [], { reloadOnWalletChange: true });
  const networks = useCoreValue(() => settings.networks(), [], { reloadOnWalletChange: true });
  const [accounts, setAccounts] = useState<number | undefined>();
  const [timeout, setTimeoutMinutes] = useState<number>(5);
  const [confirming, setConfirming] = useState(false);
  const [word, setWord] = useState('');
  const [wiping, setWiping] = useState(false);
  const [wiped, setWiped] = useState(false);
  const [wipeError, setWipeError] = useState<string>();

  const readCount = () => {
    settings.accountCount().then(setAccounts, () => setAccounts(undefined));
  };
  useEffect(() => {
    readCount();
    const onFocus = () => readCount();
    window.addEventListener('focus', onFocus);
    void settings.lockTimeout().then(setTimeoutMinutes, () => {});
    return () => window.removeEventListener('focus', onFocus);
  }, []);
  useWalletChange(readCount);

  const chooseTimeout = async (minutes: number) => {
    // Stored first, then shown.
    await settings.setLockTimeout(minutes);
    setTimeoutMinutes(minutes);
  };

  const lockNow = async () => {
    await settings.lock().catch(() => {});
    await run('refresh').catch(() => {});
    navigate('/unlock', { replace: true });
  };

  const wipe = async () => {
    setWiping(true);
    setWipeError(undefined);
    try {
      await runBeforeWipe();
      await settings.wipe();
      try {
        localStorage.clear();
        sessionStorage.clear();
      } catch {
        // The page keeps nothing of its own there; nothing to lose.
      }
      setWiped(true);
      setConfirming(false);
      setWord('');
      navigate('/onboarding/welcome', { replace: true });
    } catch (error) {
      setWipeError(error instanceof Error && error.message ? error.message : 'The wipe did not finish.');
    } finally {
      setWiping(false);
    }
  };

  const chainChoices = (networks.value ?? [])
    .filter((n) => n.launched)
    .map((n) => ({ value: n.chainId, label: chipLabel(n.name) }));
  const currentChain = networks.value?.find((n) => n.active)?.chainId;
  const o = overview.value;
  const label = snapshot?.account.label ?? 'Taloxen Account';
  const kind = snapshot?.isWatchOnly ? 'watch' : snapshot?.keyType ?? 'mldsa65';

  return (
    <PageContainer id="settings-screen">
      <PageHeader title="Settings" back />
      <div class="tl-settings-stack">
        <div class="tl-card tl-settings-account">
          <AccountCard label={label} kind={kind} backedUp={snapshot?.account.security.recovery === 'active'} />
          <Button
            id="settings-all-accounts"
            variant="secondary"
            label={accounts === undefined ? 'Accounts' : `${accounts} account${accounts === 1 ? '' : 's'}`}
            onPress={() => navigate('/accounts')}
          />
        </div>

        <SettingsGroup title="Security">
          <SettingsRow icon={<LifeBuoy size={20} />} accent label="Recovery Kit & key rotation" detail="Back up or rotate your account key" onPress={() => navigate('/recovery')} />
          <SettingsRow icon={<ShieldCheck size={20} />} label="Security Center" detail="Readiness, validation, modules" onPress={() => navigate('/security')} />
          <SettingsRow id="settings-lock" icon={<Lock size={20} />} label="Lock wallet" detail="End the unlock session now" onPress={() => void lockNow()} />
          <div>
            <Row label="Auto-lock" value={timeout === 0 ? 'Manual only' : `${timeout} min`} id="settings-auto-lock" />
            <ChoiceChips
              id="settings-auto-lock-chips"
              label="Auto-lock timeout"
              options={LOCK_CHOICES}
              value={timeout}
              onChange={(m) => void chooseTimeout(m)}
            />
          </div>
          <Row label="Key storage" detail="Secure enclave (this device)" />
          <Row label="Biometric unlock" value={o?.requireBiometric ? 'Required' : 'Off (env)'} />
          <Row label="Debug mode" value={o?.debugMode ? 'On' : 'Off'} />
        </SettingsGroup>

        <SettingsGroup title="Network">
          <Row label="Active chain" value={snapshot?.chainName ?? o?.chainName ?? '…'} id="settings-active-chain" />
          <Row label="Native gas" value={snapshot?.nativeCurrencySymbol ?? o?.nativeSymbol ?? '…'} />
          <div>
            <Row label="Status" value={snapshot?.status ?? 'loading'} />
            <ChoiceChips
              id="settings-chain-chips"
              label="Active chain"
              options={chainChoices}
              value={currentChain}
              disableSelected
              onChange={(chainId) =>
                void run('setChain', { chainId })
                  .catch(() => {})
                  .then(() => {
                    networks.reload();
                    overview.reload();
                  })
              }
            />
            <p class="tl-settings-caption">
              Switching changes every screen and is remembered. Add custom RPCs under Networks.
            </p>
          </div>
          <SettingsRow id="settings-networks" icon={<Network size={20} />} label="Networks" detail="Switch, add a custom RPC, mainnet status" onPress={() => navigate('/networks')} />
        </SettingsGroup>

        <SettingsGroup title="Wallet">
          <SettingsRow icon={<Coins size={20} />} label="Tokens" detail="Tracked tokens, add by address" onPress={() => navigate('/tokens')} />
          <SettingsRow icon={<BookUser size={20} />} label="Address book" detail="Saved contacts with poisoning checks" onPress={() => navigate('/address-book')} />
          <SettingsRow id="settings-notifications" icon={<Bell size={20} />} label="Notifications" detail="Incoming transfers, confirmations, security alerts" onPress={() => navigate('/notification-settings')} />
        </SettingsGroup>

        <SettingsGroup title="More">
          <SettingsRow id="settings-developer" icon={<Code2 size={20} />} label="Developer mode" detail="Account contract, RPC, debug export" onPress={() => navigate('/developer-mode')} />
          <SettingsRow id="settings-about" icon={<Info size={20} />} label="About Taloxen Wallet" detail="Version, stores, releases, privacy" onPress={() => navigate('/about')} />
        </SettingsGroup>

        {wiped ? (
          <WarningCard
            severity="info"
            title="Wallet reset"
            detail="The key and local data on this device were deleted. Start onboarding to create a new account."
          />
        ) : (
          <SettingsGroup title="Danger zone">
            <div class="tl-danger-card tl-card" id="settings-danger-zone">
              <div class="tl-danger-head">
                <IconTile tone="coral" size={40}>
                  <Trash2 size={20} aria-hidden="true" />
                </IconTile>
                <div class="tl-row-text">
                  <strong>Wipe wallet data</strong>
                  <span class="tl-row-detail">
                    Deletes the account key, activity, address book and local wallet state on this device. This cannot be undone.
                  </span>
                </div>
              </div>
              {confirming ? (
                <div class="tl-form-card">
                  <div class="tl-input">
                    <label class="tl-input-label" for="settings-wipe-word">
                      Type WIPE to confirm
                    </label>
                    <div class="tl-input-box">
                      <input
                        id="settings-wipe-word"
                        name="wipe-confirm"
                        class="tl-input-field"
                        autoComplete="off"
                        spellcheck={false}
                        value={word}
                        placeholder="WIPE"
                        onInput={(e) => {
                          const field = e.currentTarget as HTMLInputElement;
                          // Typed characters are capitalised; pasted text is compared as it is.
                          const typed = (e as InputEvent).inputType === 'insertText';
                          const next = typed ? field.value.toUpperCase() : field.value;
                          field.value = next;
                          setWord(next);
                        }}
                      />
                    </div>
                  </div>
                  <div class="tl-inline-actions">
                    <Button
                      label="Cancel"
                      variant="secondary"
                      onPress={() => {
                        setConfirming(false);
                        setWord('');
                      }}
                    />
                    <Button
                      id="settings-wipe-confirm"
                      label={wiping ? 'Wiping…' : 'Wipe'}
                      variant="danger"
                      disabled={word !== 'WIPE' || wiping}
                      onPress={() => void wipe()}
                    />
                  </div>
                </div>
              ) : (
                <Button id="settings-wipe" label="Wipe wallet data" variant="danger" onPress={() => setConfirming(true)} />
              )}
              {wipeError ? <WarningCard severity="warning" title="Wipe failed" detail={wipeError} /> : null}
            </div>
          </SettingsGroup>
        )}
        <p class="tl-settings-caption">Without a Recovery Kit backup, a wipe cannot be undone.</p>
      </div>
    </PageContainer>
  );
}
