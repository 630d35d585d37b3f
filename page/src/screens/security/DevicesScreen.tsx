import { Smartphone } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';

import { invoke } from '../../bridge/client';
import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { security, type DeviceKeyEntry, type SecuritySnapshot } from '../../bridge/securityCommands';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { KeyValue, LoadingPage } from './KeyValue';
import { deviceKeyState, scopeText, shortCommitment } from '../../lib/deviceKeys';
import { isHashLadder, isUnlocked, messageOf } from './securityView';
import './security.css';



type Busy = { kind: 'idle' } | { kind: 'enrolling' } | { kind: 'revoking'; id: string };
type Outcome = { kind: 'error'; message: string } | { kind: 'done'; text: string } | undefined;

/** "/devices": enrol, list and revoke scoped device keys of the account. */
export function DevicesScreen() {
  const { snapshot } = useAccountSnapshot();
  const s = snapshot as SecuritySnapshot | undefined;
  const [label, setLabel] = useState('');
  const [deviceKey, setDeviceKey] = useState('');
  const [target, setTarget] = useState('');
  const [limit, setLimit] = useState('0.1');
  const [windowHours, setWindowHours] = useState('24');
  const [expiryDays, setExpiryDays] = useState('30');
  const [busy, setBusy] = useState<Busy>({ kind: 'idle' });
  const [outcome, setOutcome] = useState<Outcome>();
  const [entries, setEntries] = useState<DeviceKeyEntry[]>();
  const [tick, setTick] = useState(0);
  const texts = useCoreValue(() => invoke<Record<string, string>>('hash_ladder_texts'), []);
  const chainId = s?.chainId ?? s?.account.chainId;
  const account = s?.accountReady ? s.activeAddress : undefined;
  const rpcUrl = s?.rpcUrl;
  useEffect(() => {
    if (!chainId || !account) return;
    let live = true;
    security.listDeviceKeys(chainId, account, rpcUrl).then(
      (list) => live && setEntries(list),
      // A failed load leaves the list as it was.
      () => {},
    );
    return () => {
      live = false;
    };
  }, [chainId, account, rpcUrl, tick]);
  const reload = () => setTick((t) => t + 1);

  if (!s) {
    return <LoadingPage id="devices-screen" title="Device keys" centered />;
  }
  if (isHashLadder(s)) {
    return (
      <PageContainer id="devices-screen">
        <PageHeader title="Device keys" back centered />
        <WarningCard severity="review" title="Not available for this account" detail={texts.value?.HASH_LADDER_DEVICE_KEYS_REFUSAL} />
      </PageContainer>
    );
  }
  const unlocked = isUnlocked(s);
  const deployed = s.account.deployed;
  const idle = busy.kind === 'idle';
  const salt = s.pqAccount?.salt;
  const canEnrol = unlocked && !!account && deployed && s.keyType === 'mldsa65' && idle;
  const activeCount = (entries ?? []).filter((e) => e.chain?.active).length;

  /** One chain operation at a time: cards cleared, the outcome or the failure shown. */
  const operate = async (running: Busy, work: () => Promise<string>, fallback: string) => {
    if (!chainId || !account) return;
    setOutcome(undefined);
    setBusy(running);
    try {
      setOutcome({ kind: 'done', text: await work() });
      reload();
    } catch (error) {
      setOutcome({ kind: 'error', message: messageOf(error, fallback) });
    } finally {
      setBusy({ kind: 'idle' });
    }
  };
  const enrol = () =>
    operate({ kind: 'enrolling' }, async () => {
      const record = await security.enrollDeviceKey({
        chainId: chainId!,
        rpcUrl,
        accountAddress: account!,
        salt,
        label,
        devicePublicKey: deviceKey,
        target,
        valueLimitTlx: limit,
        windowHours,
        expiryDays,
      });
      setLabel('');
      setDeviceKey('');
      setTarget('');
      return `Enrolled "${record.label}" (${shortCommitment(record.commitment)}). The policy version moved on; pending transactions under the old version lapse.`;
    }, 'Could not enrol the device key.');
  const revoke = (entry: DeviceKeyEntry) =>
    operate({ kind: 'revoking', id: entry.id }, async () => {
      await security.revokeDeviceKey({ chainId: chainId!, rpcUrl, accountAddress: account!, salt, commitment: entry.commitment });
      return `Revoked "${entry.label}". A revoked key can never be re-enrolled.`;
    }, 'Could not revoke the device key.');
  const forget = async (entry: DeviceKeyEntry) => {
    try {
      await security.forgetDeviceKey(entry.id);
    } finally {
      reload();
    }
  };

  return (
    <PageContainer id="devices-screen">
      <PageHeader title="Device keys" back centered />
      <p class="tl-caption">
        A device key lets another device spend from this Taloxen Account inside a scope you set here. The node admits
        a device key only for calls to the account itself, and the account enforces the targets, the value window and
        the expiry. Only this phone's control key can enrol or revoke.
      </p>
      {!unlocked ? (
        <WarningCard severity="review" title="Wallet locked" detail="Unlock before enrolling or revoking device keys." />
      ) : !deployed ? (
        <WarningCard
          severity="review"
          title="Account not deployed"
          detail="Deploy the Taloxen Account before adding device keys."
        />
      ) : null}
      <section class="tl-card tl-stack" id="devices-form">
        <strong>Enrol a device</strong>
        <Input label="Label" name="device-label" value={label} onInput={setLabel} placeholder="e.g. Desktop extension" />
        <Input
          label="Device public key (ML-DSA-65, 0x…)"
          name="device-key"
          value={deviceKey}
          onInput={setDeviceKey}
          placeholder="Paste the key shown by the other device"
          multiline
          mono
        />
        <Input
          label="Allowed target (optional, one address)"
          name="device-target"
          value={target}
          onInput={setTarget}
          placeholder="0x… or leave empty for any"
          mono
        />
        <Input label="Spend limit (TLX)" name="device-limit" value={limit} onInput={setLimit} />
        <Input label="Window (hours, 0 = lifetime cap)" name="device-window" value={windowHours} onInput={setWindowHours} />
        <Input label="Expires in (days, 0 = never)" name="device-expiry" value={expiryDays} onInput={setExpiryDays} />
        <Button
          id="devices-enrol"
          label={busy.kind === 'enrolling' ? 'Enrolling…' : 'Enrol device key'}
          icon={<Smartphone size={18} />}
          disabled={!canEnrol}
          onPress={() => void enrol()}
        />
      </section>
      {outcome?.kind === 'error' ? <WarningCard severity="critical" title="Device keys" detail={outcome.message} /> : null}
      {outcome?.kind === 'done' ? <WarningCard severity="info" title="Done" detail={outcome.text} /> : null}
      <section class="tl-card tl-stack" id="devices-list">
        <div class="tl-score-head">
          <strong>Enrolled from this phone</strong>
          <Badge label={`${activeCount} active`} />
        </div>
        {!entries || entries.length === 0 ? (
          <p class="tl-caption">No device keys yet.</p>
        ) : (
          entries.map((entry) => (
            <DeviceEntry
              key={entry.id}
              entry={entry}
              revoking={busy.kind === 'revoking' && busy.id === entry.id}
              disabled={!unlocked || !idle}
              onRevoke={() => void revoke(entry)}
              onForget={() => void forget(entry)}
            />
          ))
        )}
      </section>
    </PageContainer>
  );
}

function DeviceEntry({
  entry,
  revoking,
  disabled,
  onRevoke,
  onForget,
}: {
  entry: DeviceKeyEntry;
  revoking: boolean;
  disabled: boolean;
  onRevoke: () => void;
  onForget: () => void;
}) {
  const [limitText, setLimitText] = useState<string>();
  const [spentText, setSpentText] = useState<string>();
  const spent = entry.chain?.scope.spentWei;
  useEffect(() => {
    let live = true;
    security.formatBalanceWei(entry.scope.valueLimitWei).then((t) => live && setLimitText(t), () => {});
    if (spent !== undefined) security.formatBalanceWei(spent).then((t) => live && setSpentText(t), () => {});
    return () => {
      live = false;
    };
  }, [entry.scope.valueLimitWei, spent]);
  const state = deviceKeyState(entry, Math.floor(Date.now() / 1000));
  const active = !!entry.chain?.active && !entry.chainError;
  return (
    <div class="tl-device-entry" data-device={entry.label}>
      <KeyValue label={entry.label} value={state} />
      <KeyValue label="Key" value={shortCommitment(entry.commitment)} />
      <KeyValue label="Scope" value={scopeText(limitText ?? '…', entry.scope)} />
      <KeyValue label="Spent this window" value={spent !== undefined && spentText ? `${spentText} TLX` : '—'} />
      {active ? (
        <Button
          label={revoking ? 'Revoking…' : 'Revoke'}
          variant="danger"
          disabled={disabled}
          onPress={onRevoke}
        />
      ) : (
        <Button label="Remove from list" variant="tertiary" onPress={onForget} />
      )}
    </div>
  );
}
