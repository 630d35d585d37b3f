import { ArrowDownLeft, ArrowUpRight, ExternalLink } from 'lucide-preact';

import { everyday, everydaySnapshot, useSnapshotTokenBalances, useTokenAmounts } from '../../bridge/everyday';
import { useAccountSnapshot } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { PageContainer, PageHeader } from '../../components/Page';
import { TokenLogo } from '../../components/TokenLogo';
import { WarningCard } from '../../components/WarningCard';
import { openExternalUrl } from '../../lib/actions';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

/** One tracked token: balance, send and receive, contract details. */
export function TokenDetailScreen({ params }: ScreenProps) {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const balances = useSnapshotTokenBalances(s);
  const wanted = (params.get('address') ?? '').toLowerCase();
  const token = balances.tokens.find((t) => t.address.toLowerCase() === wanted);
  const amounts = useTokenAmounts(token ? [token] : []);
  if (!token) {
    const loading = balances.status === 'loading' || balances.status === 'idle';
    return (
      <PageContainer id="token-detail-screen">
        <PageHeader title="Token" back />
        <WarningCard severity="info" title={loading ? 'Loading token…' : 'Token not tracked'} detail={loading ? undefined : 'Add it from the Tokens screen.'} />
      </PageContainer>
    );
  }
  const unlocked = s?.walletStatus === 'unlocked';
  const positive = token.balance !== undefined && !token.error && BigInt(token.balance) > 0n;
  const contract = token.address.length > 18 ? `${token.address.slice(0, 10)}…${token.address.slice(-8)}` : token.address;
  return (
    <PageContainer id="token-detail-screen">
      <PageHeader title={token.symbol} back />
      <section class="tl-hero tl-hero-accent" id="token-detail-card">
        <span class="tl-row-card">
          <TokenLogo symbol={token.symbol} impostor={token.impostor} />
          <span class="tl-row-text">
            <strong class="tl-chain-text">{token.name || token.symbol}</strong>
            <span>{s?.chainName}</span>
          </span>
        </span>
        <p class="tl-hero-amount" id="token-detail-balance">
          {amounts[token.address] ?? '…'} <span class="tl-chain-text">{token.symbol}</span>
        </p>
        {token.impostor ? (
          <WarningCard
            severity="critical"
            title="Impostor token"
            detail={`Its name or symbol copies ${s?.nativeCurrencySymbol ?? 'the network’s coin'}, but it is a contract anyone could deploy. It is not the coin and has no value the wallet knows of.`}
          />
        ) : null}
        <div class="tl-two-buttons">
          <Button label="Send" variant="secondary" icon={<ArrowUpRight size={18} />} disabled={!unlocked || !positive} onPress={() => navigate(`/send?token=${token.address}`)} />
          <Button label="Receive" variant="secondary" icon={<ArrowDownLeft size={18} />} onPress={() => navigate('/receive')} />
        </div>
      </section>
      {token.error ? <WarningCard severity="review" title="Balance unavailable" detail={token.error} /> : null}
      {s?.walletStatus === 'watch-only' ? (
        <WarningCard severity="info" title="Watch-only account" detail="Switch to a key-backed account to send tokens." />
      ) : null}
      <section class="tl-card tl-detail-rows">
        <strong>Contract</strong>
        <div class="tl-detail-row">
          <span>Address</span>
          <span class="tl-mono-small" title={token.address}>
            {contract}
          </span>
        </div>
        <div class="tl-detail-row">
          <span>Decimals</span>
          <span>{token.decimals}</span>
        </div>
        <div class="tl-detail-row">
          <span>Source</span>
          <span>{token.source === 'custom' ? 'Added by you' : 'Found by the indexer'}</span>
        </div>
      </section>
      <div class="tl-two-buttons">
        <Button
          label="Explorer"
          variant="secondary"
          icon={<ExternalLink size={18} />}
          onPress={() =>
            void everyday.explorerAddressUrl(token.address, token.chainId).then((url) => openExternalUrl(url), () => {})
          }
        />
        <Button
          label={token.hidden ? 'Show on Home' : 'Hide from Home'}
          variant="secondary"
          onPress={() => void everyday.setTokenHidden(token.chainId, token.address, !token.hidden)}
        />
      </div>
    </PageContainer>
  );
}
