import { useState } from 'preact/hooks';

import { everyday, everydaySnapshot, type AccountRow } from '../../bridge/everyday';
import { core } from '../../bridge/commands';
import { useAccountSnapshot, useCoreValue, usePageRules } from '../../bridge/hooks';
import { AddressDisplay } from '../../components/AddressDisplay';
import { Badge } from '../../components/Badge';
import { BottomSheet } from '../../components/Sheets';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { GroupRow, SettingsGroup } from '../../components/Settings';
import { WarningCard } from '../../components/WarningCard';
import { goBack, navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

type Outcome = 'Switched' | 'Renamed' | 'Shown' | 'Hidden' | undefined;

/** One account: switch to it, rename, reorder, hide, remove. */
export function AccountDetailScreen({ params }: ScreenProps) {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const rules = usePageRules();
  // The rows and which one is active come from the same registry read: the
  // snapshot names the active account only once it has loaded, and until then
  // the active row must not offer "Hide" or "Use this account".
  const rows = useCoreValue(
    async () => {
      const [list, active] = await Promise.all([everyday.listAccountRows(), core.getActiveAccount().catch(() => null)]);
      return { list, activeId: active?.id };
    },
    [],
    { reloadOnWalletChange: true },
  );
  const [name, setName] = useState<string>();
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>();
  const [failure, setFailure] = useState<string>();
  const [confirmRemove, setConfirmRemove] = useState(false);
  const signaturesLeft = useCoreValue(
    () => everyday.formatSignaturesLeft(s?.hashLadderStatus?.signaturesLeft),
    [s?.hashLadderStatus?.signaturesLeft],
  ).value;

  const all = rows.value?.list ?? [];
  const activeId = rows.value?.activeId ?? s?.activeAccount?.id;
  const id = params.get('id');
  const entry: AccountRow | undefined =
    all.find((r) => r.id === id) ?? all.find((r) => r.id === activeId) ?? all[0];
  if (rows.value && !entry) {
    return (
      <PageContainer id="account-detail-screen">
        <PageHeader title="Account" back />
        <WarningCard severity="info" title="Account not found" detail="It may have been removed. Go back to the accounts list." />
      </PageContainer>
    );
  }
  if (!entry) {
    return (
      <PageContainer id="account-detail-screen">
        <PageHeader title="Account" back />
      </PageContainer>
    );
  }
  const active = entry.id === activeId;
  const watch = entry.kind === 'watch';
  const hashLadder = !watch && entry.keyType === 'hash-ladder';
  const keyWord = hashLadder ? 'hash-based' : 'ML-DSA';
  const deployed = s?.account.deployed ?? false;
  const status = watch
    ? 'Watch-only'
    : active && s
      ? deployed
        ? s.account.security.mode
        : 'Counterfactual'
      : hashLadder
        ? 'Hash-based account'
        : 'ML-DSA account';
  const index = all.findIndex((r) => r.id === entry.id);
  const nameText = name ?? entry.label;
  const canSave = nameText.trim() !== '' && nameText.trim() !== entry.label;

  const act = (what: Outcome | 'moved' | 'removed', work: () => Promise<unknown>) => {
    setBusy(true);
    setFailure(undefined);
    setOutcome(undefined);
    work()
      .then(() => {
        if (what === 'removed') goBack();
        else if (what !== 'moved') setOutcome(what);
        if (what === 'Renamed') setName(undefined);
      })
      .catch((error: Error) => setFailure(error.message || 'Action failed'))
      .finally(() => setBusy(false));
  };

  return (
    <PageContainer id="account-detail-screen">
      <PageHeader title={entry.label} back />
      <section class="tl-hero" id="account-detail-header">
        <strong class="tl-text tl-text-title">{entry.label}</strong>
        <span class="text-tl-mist" id="account-detail-status">
          {status}
        </span>
        {entry.resolvedAddress ? <AddressDisplay address={entry.resolvedAddress} /> : <span>Address unavailable</span>}
        {active && s ? (
          <span>
            <span class="text-tl-mist">Balance </span>
            {s.balanceLabel}
          </span>
        ) : null}
      </section>
      {!active ? (
        <Button
          id="account-use"
          label="Use this account"
          disabled={busy}
          onPress={() => act('Switched', () => everyday.setActiveAccount(entry.id, s?.chainId))}
        />
      ) : null}
      {active && !watch && s && !deployed ? (
        <WarningCard
          severity="info"
          title="Counterfactual address"
          detail={
            hashLadder
              ? 'The address is derived and reserved. A hash-based account deploys itself at its first key rotation.'
              : 'The address is derived and reserved. It deploys on chain on the first PQ action.'
          }
        />
      ) : null}
      {outcome ? <WarningCard severity="info" title={outcome} /> : null}
      {failure ? <WarningCard severity="warning" title="Could not update account" detail={failure} /> : null}
      <SettingsGroup title="Manage">
        <div class="tl-form tl-detail-form">
          <Input label="Name" name="account-name" value={nameText} maxLength={rules.accountLabelMaxLength} onInput={setName} onSubmit={() => canSave && !busy && act('Renamed', () => everyday.renameAccount(entry.id, nameText.trim()))} />
          <Button
            id="account-save-name"
            label="Save name"
            variant="secondary"
            disabled={!canSave || busy}
            onPress={() => act('Renamed', () => everyday.renameAccount(entry.id, nameText.trim()))}
          />
          <div class="tl-row-actions">
            <button type="button" class="tl-small-button" id="account-move-up" disabled={busy || index <= 0} onClick={() => act('moved', () => everyday.moveAccount(entry.id, -1))}>
              Move up
            </button>
            <button type="button" class="tl-small-button" id="account-move-down" disabled={busy || index < 0 || index >= all.length - 1} onClick={() => act('moved', () => everyday.moveAccount(entry.id, 1))}>
              Move down
            </button>
            {entry.hidden ? (
              <button type="button" class="tl-small-button" id="account-show" disabled={busy} onClick={() => act('Shown', () => everyday.setAccountHidden(entry.id, false))}>
                Show
              </button>
            ) : (
              <button type="button" class="tl-small-button" id="account-hide" disabled={busy || active} onClick={() => act('Hidden', () => everyday.setAccountHidden(entry.id, true))}>
                Hide
              </button>
            )}
          </div>
        </div>
        <GroupRow label="Type" value={watch ? 'Watch-only address' : hashLadder ? 'Hash-based account' : 'ML-DSA-65 account'} />
        {!watch ? <GroupRow label="Key type" value={hashLadder ? 'Hash-based (THL-1)' : 'ML-DSA-65'} /> : null}
        {active && hashLadder ? <GroupRow label="Signatures left" value={signaturesLeft ?? '—'} /> : null}
        <GroupRow label="Added" value={entry.createdAt ? new Date(entry.createdAt).toLocaleDateString() : '—'} />
      </SettingsGroup>
      {active && !watch && s ? (
        <SettingsGroup>
          <GroupRow label="Balance" detail={s.balanceLabel} onPress={() => navigate('/home')} />
          <GroupRow label="Network" detail={`${s.chainName} · ${s.nativeCurrencySymbol}`} onPress={() => navigate('/networks')} />
          <GroupRow label="Activity" detail="Transactions and security events" onPress={() => navigate('/activity')} />
          <GroupRow label="Connected apps" detail="Browser sessions and WalletConnect" onPress={() => navigate('/apps')} />
          <GroupRow
            label="Security mode"
            detail={deployed ? s.readinessLabel : `${s.readinessLabel} · ${s.deploymentLabel}`}
            onPress={() => navigate('/security')}
          />
          <GroupRow label="Control Key & recovery" detail={`Rotate the ${keyWord} key or back up the Recovery Kit`} onPress={() => navigate('/recovery')} />
          <GroupRow label="Address book" detail="Saved contacts with poisoning checks" onPress={() => navigate('/address-book')} />
        </SettingsGroup>
      ) : null}
      <SettingsGroup title="Remove">
        <div class="tl-form tl-detail-form">
          <p class="text-tl-mist tl-caption">
            {watch
              ? 'Stops following this address. Nothing on chain changes.'
              : `Deletes this account's ${keyWord} key from this device. Export its Recovery Kit first; without it the funds are unreachable.`}
          </p>
          <Button id="account-remove" label={watch ? 'Stop watching' : 'Remove account'} variant="danger" disabled={busy} onPress={() => setConfirmRemove(true)} />
        </div>
      </SettingsGroup>
      <span class="tl-center-badge">
        <Badge label={status} />
      </span>
      {confirmRemove ? (
        <BottomSheet title={watch ? 'Stop watching?' : 'Remove account?'} onClose={() => setConfirmRemove(false)} id="remove-sheet">
          <p class="text-tl-mist tl-alert-message">
            {watch ? 'Stops following this address. Nothing on chain changes.' : `Deletes this account's ${keyWord} key from this device.`}
          </p>
          <div class="tl-two-buttons">
            <Button label="Keep" variant="secondary" onPress={() => setConfirmRemove(false)} />
            <Button
              id="account-remove-confirm"
              label={busy ? 'Removing…' : 'Remove'}
              variant="danger"
              disabled={busy}
              onPress={() =>
                act('removed', () =>
                  everyday.removeAccount(entry.id).catch((error: Error) => {
                    setConfirmRemove(false);
                    throw error;
                  }),
                )
              }
            />
          </div>
        </BottomSheet>
      ) : null}
    </PageContainer>
  );
}
