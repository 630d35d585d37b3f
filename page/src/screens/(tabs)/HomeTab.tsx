import {
  ArrowDownLeft,
  ArrowUpRight,
  Bell,
  ChevronDown,
  Copy,
  Droplets,
  LockOpen,
  Pickaxe,
  Repeat,
  Rocket,
  ScanLine,
  ShieldCheck,
  TrendingDown,
  TrendingUp,
} from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { invoke } from '../../bridge/client';
import { core } from '../../bridge/commands';
import {
  everydaySnapshot,
  useTlxPrice,
  useTokenAmounts,
  useTokenBalances,
  type EverydaySnapshot,
} from '../../bridge/everyday';
import { useAccountSnapshot, useCoreValue, type AccountSnapshot } from '../../bridge/hooks';
import { AccountAvatar } from '../../components/Account';
import { AddressDisplay } from '../../components/AddressDisplay';
import { BrandTile } from '../../components/BrandTile';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { IconAction } from '../../components/IconAction';
import { PageContainer } from '../../components/Page';
import { PendingCard } from '../../components/PendingCard';
import { CopySheet } from '../../components/Sheets';
import { Spinner } from '../../components/Spinner';
import { TokenLogo } from '../../components/TokenLogo';
import { WarningCard } from '../../components/WarningCard';
import { grantedWei, outcomeText } from '../../lib/actionOutcome';
import { copyText, openExternalUrl } from '../../lib/actions';
import { formatUsd, signedPercent } from '../../lib/activityPresentation';
import { navigate } from '../../router';
import { UpdateBanner } from '../settings/UpdateBanner';

const NODE_OPERATOR_URL_KEY = 'EXPO_PUBLIC_TALOXEN_NODE_OPERATOR_URL';

/**
 * The home tab: the active account with its balance (and its US dollar value
 * on the main network), the action row, pending transactions, tokens and
 * collectibles.
 */
export function HomeTab() {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const { error, run } = handle;
  const [copied, setCopied] = useState(false);
  // Until the first load finishes the snapshot has no account to show (its
  // placeholder reads "No wallet"), so the loading state stays up; later
  // reloads keep what is on screen.
  const loadedOnce = useRef(false);
  if (s && s.status !== 'loading') loadedOnce.current = true;
  const faucetOutcome = useActionOutcome('faucet', s);
  const deployOutcome = useActionOutcome('deploy', s);
  const price = useTlxPrice(s?.chainId);
  const balances = useTokenBalances({
    chainId: s?.chainId,
    rpcUrl: s?.rpcUrl,
    indexerUrl: s?.indexerUrl,
    address: s && loadedOnce.current && s.accountReady ? s.activeAddress : undefined,
  });
  const amounts = useTokenAmounts(balances.visible);
  // The coin row names the network's own currency: a custom network's coin
  // is not "Taloxen".
  const coinName = useCoreValue(
    () =>
      s?.chainId === undefined
        ? Promise.resolve(undefined)
        : invoke<{ nativeCurrency?: { name?: string } } | null>('get_chain_definition', { chainId: s.chainId }).then(
            (d) => d?.nativeCurrency?.name,
          ),
    [s?.chainId],
  ).value;
  const nodeOperatorUrl = useCoreValue(
    () => invoke<string | null>('read_public_env', { key: NODE_OPERATOR_URL_KEY }),
    [],
  ).value;

  const header = (
    <header class="tl-home-header">
      <BrandTile size={36} />
      <h1 class="tl-text tl-text-title tl-display">Taloxen</h1>
      <button type="button" class="tl-icon-button" aria-label="Scan a QR code" title="Scan a QR code" onClick={() => navigate('/scan-recipient')}>
        <ScanLine size={18} />
      </button>
      <button type="button" class="tl-icon-button" aria-label="Notifications" title="Notifications" onClick={() => navigate('/notifications')}>
        <Bell size={18} />
      </button>
    </header>
  );

  if (!s || !loadedOnce.current) {
    return (
      <PageContainer withTabBar id="home-screen">
        {header}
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
  const unlocked = s.walletStatus === 'unlocked';
  const hashLadder = s.keyType === 'hash-ladder';
  const faucetRunning = s.faucetStatus === 'requesting';
  const deployRunning = s.deployStatus === 'requesting';
  const figures = balanceFigures(s, price?.usd, price?.change24h);
  const visible = balances.visible;
  const anyToken = visible.some((t) => t.balance !== undefined && BigInt(t.balance) > 0n);
  const coinIsZero = s.balanceWei !== undefined && BigInt(s.balanceWei) === 0n;
  return (
    <PageContainer withTabBar id="home-screen">
      {header}
      <div class="tl-card tl-row-card" data-state={s.status}>
        <AccountAvatar kind={hashLadder ? 'hash-ladder' : 'mldsa65'} />
        <div class="tl-col">
          <button type="button" class="tl-link-button tl-account-switch" onClick={() => navigate('/accounts')}>
            <strong id="home-label">{s.account.label}</strong>
            {/* The name starts with the label a user sees, then says what pressing does. */}
            <span class="tl-sr-only">, switch account</span>
            <ChevronDown size={16} aria-hidden="true" />
          </button>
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
          <span class="tl-pill-dark">{hashLadder ? 'HASH-BASED KEY' : 'QUANTUM-SAFE'}</span>
        </div>
        <p class="tl-balance-headline" id="home-balance">
          {loading && s.balanceWei === undefined ? '…' : figures.headline}
        </p>
        <p class="tl-balance-line" id="home-balance-line">
          {figures.line}
          {figures.change !== undefined ? (
            figures.change >= 0 ? (
              <TrendingUp size={14} aria-hidden="true" />
            ) : (
              <TrendingDown size={14} aria-hidden="true" />
            )
          ) : null}
        </p>
        <div class="tl-balance-actions">
          <IconAction id="home-send" icon={<ArrowUpRight size={22} />} label="Send" disabled={!s.accountReady || watchOnly} onPress={() => navigate('/send')} />
          <IconAction id="home-receive" icon={<ArrowDownLeft size={22} />} label="Receive" disabled={!s.accountReady} onPress={() => navigate('/receive')} />
          <IconAction id="home-bridge" icon={<Repeat size={22} />} label="Bridge" onPress={() => navigate('/bridge')} />
          <IconAction id="home-secure" icon={<ShieldCheck size={22} />} label="Secure" onPress={() => navigate('/security')} />
        </div>
      </section>
      <UpdateBanner />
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
          <Button id="home-unlock" label="Unlock wallet" variant="secondary" icon={<LockOpen size={18} />} onPress={() => navigate('/unlock')} />
        </>
      ) : null}
      {!watchOnly && s.account.security.recovery !== 'active' ? (
        <WarningCard
          severity="review"
          title="Back up your Recovery Kit"
          detail="Save it before you move significant funds. It is the only way back in on a new device."
          onPress={() => navigate('/recovery')}
        />
      ) : null}
      <PendingCard
        pending={s.pending ?? []}
        canManage={unlocked && !hashLadder}
        speedUp={(hash) => run('speedUpTransaction', { hash })}
        cancel={(hash) => run('cancelTransaction', { hash })}
      />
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
          {!hashLadder && !s.account.deployed ? (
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
      {nodeOperatorUrl ? (
        <button type="button" class="tl-card tl-row-card tl-card-button" onClick={() => void openExternalUrl(nodeOperatorUrl)}>
          <Pickaxe size={20} aria-hidden="true" />
          <span class="tl-row-text">
            <span class="tl-row-label">Mine TLX at home.</span>
            <span class="tl-row-detail">One command turns a spare computer into a node.</span>
          </span>
        </button>
      ) : null}
      <div class="tl-section-head">
        <h2 class="tl-section-title">Your tokens</h2>
        <button type="button" class="tl-link-button" id="home-manage-tokens" onClick={() => navigate('/tokens')}>
          Manage
        </button>
      </div>
      <div class="tl-card tl-list-card" id="home-tokens">
        <div class="tl-list-row" data-token="native">
          <TokenLogo symbol={s.nativeCurrencySymbol} native />
          <span class="tl-row-text">
            <span class="tl-row-label">{coinName ?? 'Taloxen'}</span>
            <span class="tl-row-detail">
              {loading && s.balanceWei === undefined ? '…' : `${s.balanceNative} ${s.nativeCurrencySymbol}`}
            </span>
          </span>
          <span class="tl-list-row-end">
            <span>{figures.usd !== undefined ? formatUsd(figures.usd) : s.balanceNative}</span>
            {price?.change24h !== undefined ? (
              <span class={price.change24h >= 0 ? 'tl-trend-up' : 'tl-trend-down'}>{signedPercent(price.change24h)}%</span>
            ) : (
              <span class="tl-row-detail">{s.chainName}</span>
            )}
          </span>
        </div>
        {visible.map((token) => (
          <button type="button" class="tl-list-row" data-token={token.address} onClick={() => navigate(`/token-detail?address=${token.address}`)}>
            <TokenLogo symbol={token.symbol} impostor={token.impostor} />
            <span class="tl-row-text">
              <span class="tl-row-label tl-chain-text">{token.name || token.symbol}</span>
              <span class="tl-row-detail tl-chain-text">{token.symbol}</span>
            </span>
            <span class="tl-list-row-end">{amounts[token.address] ?? '…'}</span>
          </button>
        ))}
      </div>
      {coinIsZero && !anyToken && s.status === 'live' && balances.status !== 'loading' ? (
        <p class="text-tl-mist tl-caption">
          Your account is ready. Receive {s.nativeCurrencySymbol} at your Taloxen address, or bridge it in from Robinhood Chain.
        </p>
      ) : null}
      {balances.status === 'loading' && balances.tokens.length === 0 ? <p class="text-tl-mist tl-caption">Looking for tokens…</p> : null}
      <WarningCard severity="info" title="Collectibles" detail="NFTs held by this account" onPress={() => navigate('/nfts')} />
      {copied ? <CopySheet label="Address" onClose={() => setCopied(false)} /> : null}
    </PageContainer>
  );
}

interface BalanceFigures {
  headline: string;
  line: string;
  usd?: number;
  change?: number;
}

/** Headline and the line below: US dollars first when the network has a price. */
function balanceFigures(s: EverydaySnapshot, usdPrice?: number, change24h?: number): BalanceFigures {
  const coins = s.balanceWei !== undefined ? Number(s.balanceWei) / 1e18 : undefined;
  const usd = coins !== undefined && usdPrice !== undefined ? coins * usdPrice : undefined;
  const native = `${s.balanceNative} ${s.nativeCurrencySymbol}`;
  if (usd === undefined) return { headline: native, line: s.chainName };
  const change = change24h ?? 0;
  return {
    headline: formatUsd(usd),
    line: `${native} · ${signedPercent(change)}% today`,
    usd,
    change,
  };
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
