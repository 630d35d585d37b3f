import { Copy, Droplets, LockOpen, Rocket } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { core } from '../../bridge/commands';
import { useAccountSnapshot, type AccountSnapshot } from '../../bridge/hooks';
import { AccountAvatar } from '../../components/Account';
import { AddressDisplay } from '../../components/AddressDisplay';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { CopySheet } from '../../components/Sheets';
import { Spinner } from '../../components/Spinner';
import { WarningCard } from '../../components/WarningCard';
import { copyText } from '../../lib/actions';
import { grantedWei, outcomeText } from '../../lib/actionOutcome';
import { navigate } from '../../router';

/**
 * The home tab, first cut: the active account from the snapshot (label, short
 * address, balance, deployment) with the faucet and deploy actions.
 */
export function HomeTab() {
  const { snapshot: s, error, run } = useAccountSnapshot();
  const [copied, setCopied] = useState(false);
  // Until the first load finishes the snapshot has no account to show (its
  // placeholder reads "No wallet"), so the loading state stays up; later
  // reloads keep what is on screen.
  const loadedOnce = useRef(false);
  if (s && s.status !== 'loading') loadedOnce.current = true;
  const faucetOutcome = useActionOutcome('faucet', s);
  const deployOutcome = useActionOutcome('deploy', s);
  if (!s || !loadedOnce.current) {
    return (
      <PageContainer withTabBar id="home-screen">
        <PageHeader title="Taloxen" />
        <div class="tl-card tl-row-card" data-state="loading">
          <Spinner size={24} />
          <span class="text-tl-mist">Loading account…</span>
        </div>
        {error ? (
          <WarningCard
            severity="review"
            title="Offline: showing the last known state"
            detail="Couldn't reach the Taloxen RPC. Check your connection or the RPC URL."
          />
        ) : null}
      </PageContainer>
    );
  }
  const loading = s.status === 'loading';
  const watchOnly = s.walletStatus === 'watch-only';
  const locked = s.walletStatus === 'read-only-ready';
  const faucetRunning = s.faucetStatus === 'requesting';
  const deployRunning = s.deployStatus === 'requesting';
  return (
    <PageContainer withTabBar id="home-screen">
      <PageHeader title="Taloxen" />
      <div class="tl-card tl-row-card" data-state={s.status}>
        <AccountAvatar kind={s.keyType === 'hash-ladder' ? 'hash-ladder' : 'mldsa65'} />
        <div class="tl-col">
          <strong id="home-label">{s.account.label}</strong>
          <span class="text-tl-mist">
            {s.accountReady ? <AddressDisplay id="home-address" address={s.activeAddress} /> : 'Loading account…'}
            {watchOnly ? ' · watch-only' : ''}
          </span>
        </div>
        <button
          type="button"
          class="tl-icon-button"
          aria-label="Copy address"
          title="Copy address"
          disabled={!s.accountReady}
          onClick={() => void copyText(s.activeAddress, 'Address').then((ok) => ok && setCopied(true))}
        >
          <Copy size={18} />
        </button>
      </div>
      <section class="tl-balance-card">
        <div class="tl-balance-top">
          <span class="tl-text tl-text-label">Total balance</span>
          <span class="tl-pill-dark">{s.keyType === 'hash-ladder' ? 'HASH-BASED KEY' : 'QUANTUM-SAFE'}</span>
        </div>
        <p class="tl-balance-headline" id="home-balance">
          {loading ? '…' : s.balanceLabel}
        </p>
        <p class="tl-balance-line">{s.chainName}</p>
        <Badge label={s.deploymentLabel} color="#1a1408" />
      </section>
      {s.status === 'fallback' ? (
        <WarningCard
          severity="review"
          title="Offline: showing the last known state"
          detail={s.error || "Couldn't reach the Taloxen RPC. Check your connection or the RPC URL."}
        />
      ) : null}
      {watchOnly ? (
        <WarningCard
          severity="info"
          title="Watch-only account"
          detail="Balances and activity are live. Switch to a key-backed account to send or sign."
        />
      ) : null}
      {s.accountReady && locked ? (
        <>
          <WarningCard
            severity="info"
            title="Wallet locked"
            detail="Balance and address come from the encrypted profile. Unlock when you need to sign."
          />
          <Button
            id="home-unlock"
            label="Unlock wallet"
            variant="secondary"
            icon={<LockOpen size={18} />}
            onPress={() => navigate('/unlock')}
          />
        </>
      ) : null}
      {!watchOnly ? (
        <div class="tl-button-stack">
          <Button
            id="home-faucet"
            label={faucetRunning ? 'Funding…' : 'Request faucet funds'}
            variant="secondary"
            icon={<Droplets size={18} />}
            disabled={!s.accountReady || faucetRunning}
            onPress={() => void run('requestFaucet')}
          />
          {faucetOutcome ? <WarningCard severity="info" title="Faucet funds received" detail={faucetOutcome} /> : null}
          {s.faucetStatus === 'error' ? (
            <WarningCard severity="warning" title="Faucet unavailable" detail={s.faucetError || 'The faucet did not return funds.'} />
          ) : null}
          {s.keyType !== 'hash-ladder' && !s.account.deployed ? (
            <Button
              id="home-deploy"
              label={deployRunning ? 'Deploying…' : 'Deploy account'}
              variant="secondary"
              icon={<Rocket size={18} />}
              disabled={!s.accountReady || deployRunning || locked}
              onPress={() => void run('deployPQAccount')}
            />
          ) : null}
          {deployOutcome ? <WarningCard severity="info" title="Account deployed" detail={deployOutcome} /> : null}
          {s.deployStatus === 'error' ? (
            <WarningCard severity="warning" title="Deployment failed" detail={s.deployError || 'PQ account deployment failed.'} />
          ) : null}
        </div>
      ) : null}
      {copied ? <CopySheet label="Address" onClose={() => setCopied(false)} /> : null}
    </PageContainer>
  );
}

/** The sentence for a faucet request or deployment that succeeded, with the granted amount formatted by the core. */
function useActionOutcome(action: 'faucet' | 'deploy', s: AccountSnapshot | undefined): string | undefined {
  const status = action === 'faucet' ? s?.faucetStatus : s?.deployStatus;
  const receipt = action === 'faucet' ? s?.faucetReceipt : s?.deployReceipt;
  const wei = status === 'success' ? grantedWei(action, receipt) : undefined;
  const [amount, setAmount] = useState<{ wei: string; text: string }>();
  useEffect(() => {
    if (!wei) return;
    let live = true;
    core.formatNativeAmount(wei).then(
      (text) => live && setAmount({ wei, text }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wei]);
  if (status !== 'success' || !s) return undefined;
  // Wait for the formatted amount rather than show a sentence without it.
  if (wei && amount?.wei !== wei) return undefined;
  return outcomeText({
    action,
    receipt,
    amount: wei ? amount?.text : undefined,
    symbol: s.nativeCurrencySymbol,
    chainName: s.chainName,
  });
}
