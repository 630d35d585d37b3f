import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { settings } from '../../bridge/settingsCommands';
import { Badge } from '../../components/Badge';
import { PageContainer, PageHeader } from '../../components/Page';
import { Row } from '../../components/SettingsRows';
import { WarningCard } from '../../components/WarningCard';
import { DetailCard, SystemAddressesCard } from './DetailCard';
import './settings.css';

/** "/network-verification": is the wallet on the production network, and where it talks to. */
export function NetworkVerificationScreen() {
  const { snapshot } = useAccountSnapshot();
  const overview = useCoreValue(() => settings.overview(), [], { reloadOnWalletChange: true });
  const o = overview.value;
  const current = snapshot?.chainId ?? snapshot?.account.chainId ?? o?.chainId;
  const verified = o !== undefined && current === o.mainnetChainId;
  const latest = (snapshot as { latestBlock?: string } | undefined)?.latestBlock;
  return (
    <PageContainer id="network-verification-screen">
      <PageHeader title="Network verification" back />
      <div class="tl-settings-stack">
        <section class="tl-card tl-settings-panel">
          <div class="tl-srow">
            <strong class="tl-row-text">{o?.mainnetName ?? 'Taloxen'}</strong>
            <Badge label={verified ? 'Verified' : 'Review'} />
          </div>
          <Row label="Expected chain ID" value={o ? String(o.mainnetChainId) : '…'} />
          <Row label="Current chain ID" value={current !== undefined ? String(current) : '…'} id="verification-current" />
          <Row label="Latest block" value={latest ? String(latest) : 'Unavailable'} />
        </section>
        {o && !verified ? (
          <WarningCard
            severity="critical"
            title="Wrong network"
            detail={`Production Taloxen Wallet builds should use ${o.mainnetName}, chain ID ${o.mainnetChainId}.`}
          />
        ) : null}
        {snapshot?.status === 'fallback' ? (
          <WarningCard
            severity="warning"
            title="RPC state unavailable"
            detail={snapshot.error || 'The wallet could not verify the network from live RPC.'}
          />
        ) : null}
        <DetailCard title="Endpoints">
          <Row label="RPC" value={o?.rpcUrl ?? 'Default'} />
          <Row label="Indexer" value={o?.indexerUrl ?? '…'} />
          <Row label="Explorer" value={o?.explorerUrl ?? 'Not available yet'} />
        </DetailCard>
        <SystemAddressesCard addresses={o?.systemAddresses ?? []} />
      </div>
    </PageContainer>
  );
}
