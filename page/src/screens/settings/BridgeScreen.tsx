import { ArrowDownUp, Globe } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { settings } from '../../bridge/settingsCommands';
import { BrandTile } from '../../components/BrandTile';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { Row } from '../../components/SettingsRows';
import { TokenLogo } from '../../components/TokenLogo';
import { WarningCard } from '../../components/WarningCard';
import { openExternalUrl } from '../../lib/actions';
import { navigate } from '../../router';
import './settings.css';

type Side = 'taloxen' | 'robinhood';
const DIRECTIONS: Record<Side, { arrives: string; note: string }> = {
  taloxen: { arrives: '~1 hour', note: 'Releases on Robinhood Chain after 360 Taloxen blocks, about an hour.' },
  robinhood: { arrives: '~15 s', note: 'Arrives on Taloxen in about 15 seconds, for up to 1,000 TLX.' },
};

function Panel({ title, side, balance, footnote }: { title: string; side: Side; balance?: string; footnote?: string }) {
  return (
    <section class="tl-card tl-bridge-panel" data-bridge-side={side}>
      <span class="tl-row-detail">{title}</span>
      <div class="tl-network-head">
        {side === 'taloxen' ? <BrandTile size={28} /> : <span class="tl-rh-chip">RH</span>}
        <strong>{side === 'taloxen' ? 'Taloxen' : 'Robinhood'}</strong>
      </div>
      <span class="tl-bridge-coin">TLX</span>
      <div class="tl-network-head">
        <TokenLogo symbol="TLX" native={side === 'taloxen'} size={20} />
        <span class="tl-row-detail">{side === 'taloxen' ? 'Native TLX' : 'ERC-20 TLX'}</span>
      </div>
      {balance ? <span class="tl-row-detail">{balance}</span> : null}
      {footnote ? <span class="tl-row-detail">{footnote}</span> : null}
    </section>
  );
}

/** "/bridge": an explainer that sends the user to the bridge site. */
export function BridgeScreen() {
  const { snapshot } = useAccountSnapshot();
  const overview = useCoreValue(() => settings.overview(), [], { reloadOnWalletChange: true });
  const [from, setFrom] = useState<Side>('robinhood');
  const to: Side = from === 'taloxen' ? 'robinhood' : 'taloxen';
  const o = overview.value;
  const direction = DIRECTIONS[from];
  const balance =
    snapshot?.accountReady ? `Balance ${snapshot.balanceNative} ${snapshot.nativeCurrencySymbol}` : undefined;
  const bridgeUrl = o?.bridgeUrl;
  return (
    <PageContainer id="bridge-screen">
      <PageHeader title="Bridge" back />
      <div class="tl-settings-stack">
        <Panel title="From" side={from} balance={from === 'taloxen' ? balance : undefined} />
        <button type="button" class="tl-bridge-switch" aria-label="Switch direction" onClick={() => setFrom(to)}>
          <ArrowDownUp size={20} aria-hidden="true" />
        </button>
        <Panel title="To" side={to} balance={to === 'taloxen' ? balance : undefined} footnote="after the 0.30% fee" />
        <div class="tl-fact-tiles">
          <div class="tl-fact-tile"><span class="tl-row-detail">Fee</span><strong>0.30%</strong></div>
          <div class="tl-fact-tile"><span class="tl-row-detail">Arrives</span><strong>{direction.arrives}</strong></div>
          <div class="tl-fact-tile"><span class="tl-row-detail">Guardians</span><strong>2 of 3</strong></div>
        </div>
        <p class="tl-settings-caption">{`${direction.note} Each transfer is signed off by 2 of 3 quantum-safe guardians.`}</p>
        {o && o.chainId !== o.mainnetChainId ? (
          <WarningCard severity="info" title="You are on testnet" detail="This opens the testnet bridge. Testnet fees and times can differ." />
        ) : null}
        <section class="tl-card tl-settings-panel">
          <Row
            label="Taloxen Bridge"
            detail={bridgeUrl?.replace(/^https:\/\//, '')}
            trailing={<span class="tl-badge"><Globe size={12} aria-hidden="true" /> Browser</span>}
            onPress={bridgeUrl ? () => void openExternalUrl(bridgeUrl) : undefined}
          />
        </section>
        <p class="tl-settings-caption">You pick the amount and sign on the bridge page. Connect your Robinhood Chain wallet there.</p>
        <Button
          label="Open the bridge"
          disabled={!bridgeUrl}
          onPress={() => bridgeUrl && navigate(`/dapp-browser?url=${encodeURIComponent(bridgeUrl)}`)}
        />
        <Button label="Back to Home" variant="tertiary" onPress={() => navigate('/home', { replace: true })} />
      </div>
    </PageContainer>
  );
}
