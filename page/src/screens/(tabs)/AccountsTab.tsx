import { Check, Plus } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { everyday, everydaySnapshot, type AccountRow } from '../../bridge/everyday';
import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { AccountAvatar } from '../../components/Account';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';

/** "0x1234abcd…abcdef": the first eight characters, "…", the last six. */
function rowAddress(address: string | null): string {
  if (!address) return 'Address unavailable';
  return address.length > 14 ? `${address.slice(0, 8)}…${address.slice(-6)}` : address;
}

function avatarKind(row: AccountRow) {
  if (row.kind === 'watch') return 'watch' as const;
  return row.keyType === 'hash-ladder' ? ('hash-ladder' as const) : ('mldsa65' as const);
}

/** Every account in the registry: switch, manage, add; hidden ones on request. */
export function AccountsTab() {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const rows = useCoreValue(() => everyday.listAccountRows(), [], { reloadOnWalletChange: true });
  const [showHidden, setShowHidden] = useState(false);
  const [switching, setSwitching] = useState<string>();
  const [failure, setFailure] = useState<string>();
  const all = rows.value ?? [];
  const activeId = s?.activeAccount?.id;
  const shown = all.filter((row) => showHidden || !row.hidden);
  const hiddenCount = all.filter((row) => row.hidden).length;

  const switchTo = (row: AccountRow) => {
    if (row.id === activeId || switching) return;
    setFailure(undefined);
    setSwitching(row.id);
    everyday
      .setActiveAccount(row.id, s?.chainId)
      .catch((error: Error) => setFailure(error.message || 'Could not switch account'))
      .finally(() => setSwitching(undefined));
  };

  return (
    <PageContainer withTabBar id="accounts-screen">
      <PageHeader title="Accounts" />
      <p class="text-tl-mist tl-caption">
        All accounts share one passcode. Each key-backed account has its own key and address. Watch-only accounts show
        balances and activity but cannot sign.
      </p>
      {failure ? <WarningCard severity="review" title="Account switch failed" detail={failure} /> : null}
      {rows.value && all.length === 0 ? (
        <WarningCard severity="info" title="No accounts yet" detail="Create a wallet from onboarding, then add more accounts here." />
      ) : null}
      <div class="tl-list" id="accounts-list">
        {shown.map((row) => {
          const active = row.id === activeId;
          return (
            <div class={`tl-account-row${active ? ' tl-account-row-active' : ''}`} data-account-id={row.id} data-active={active}>
              <button
                type="button"
                class="tl-account-row-main"
                disabled={switching !== undefined}
                aria-current={active}
                onClick={() => switchTo(row)}
              >
                <span class="tl-avatar-wrap">
                  <AccountAvatar kind={avatarKind(row)} />
                  {active ? (
                    <span class="tl-avatar-check">
                      <Check size={12} />
                    </span>
                  ) : null}
                </span>
                <span class="tl-row-text">
                  <span class="tl-row-label" data-account-label>
                    {row.label}
                  </span>
                  <span class="tl-row-detail tl-mono-small">{rowAddress(row.resolvedAddress)}</span>
                  {active ? (
                    <span class="tl-row-detail">
                      {!s || s.status === 'loading' ? 'Loading balance…' : `${s.balanceLabel} · ${s.chainName}`}
                    </span>
                  ) : null}
                  {row.keyType === 'hash-ladder' || row.kind === 'watch' || row.hidden ? (
                    <span class="tl-badges">
                      {row.kind !== 'watch' && row.keyType === 'hash-ladder' ? <Badge label="Hash-based" color="#7ee2b8" /> : null}
                      {row.kind === 'watch' ? <Badge label="Watch-only" /> : null}
                      {row.hidden ? <Badge label="Hidden" /> : null}
                    </span>
                  ) : null}
                </span>
              </button>
              <button
                type="button"
                class="tl-small-button"
                data-manage={row.id}
                onClick={() => navigate(`/account-detail?id=${encodeURIComponent(row.id)}`)}
              >
                {switching === row.id ? '…' : 'Manage'}
              </button>
            </div>
          );
        })}
      </div>
      <Button id="accounts-add" label="Add account" variant="secondary" icon={<Plus size={18} />} onPress={() => navigate('/add-account')} />
      {hiddenCount > 0 ? (
        <Button
          id="accounts-toggle-hidden"
          label={showHidden ? 'Hide hidden accounts' : `Show hidden (${hiddenCount})`}
          variant="tertiary"
          onPress={() => setShowHidden((v) => !v)}
        />
      ) : null}
    </PageContainer>
  );
}
