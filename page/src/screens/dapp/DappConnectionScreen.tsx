import { Link2 } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { invoke } from '../../bridge/client';
import { dapp, type DappRequestMeta } from '../../bridge/dapp';
import { Button } from '../../components/Button';
import { FullAddress } from '../../components/FullAddress';
import { OriginCard } from '../../components/OriginCard';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { useDappRequestScreen } from '../../lib/useDappRequestScreen';
import { goBack, navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

const APPS = '/(tabs)/apps';

interface ConnectionReview {
  open: boolean;
  request?: { id: string; kind: 'connect'; meta: DappRequestMeta; payload: Record<string, unknown> };
  address?: string | null;
  accountLabel?: string;
  chainName?: string;
  requiredChainNames?: string | null;
  watchOnly?: boolean;
}

function leave() {
  goBack(APPS);
}

/** `/dapp-connection`: approve or reject one "connect" request; leaving rejects it. */
export function DappConnectionScreen({ params }: ScreenProps) {
  const requestId = params.get('requestId') ?? '';
  const { view: review, load, settledHere } = useDappRequestScreen<ConnectionReview>(requestId, (id) =>
    invoke<ConnectionReview>('get_dapp_connection_review', { requestId: id }),
  );
  const [decided, setDecided] = useState(false);
  const [failure, setFailure] = useState<string>();

  if (!review) return <PageContainer id="dapp-connection">{null}</PageContainer>;

  if (!review.open || !review.request) {
    return (
      <PageContainer id="dapp-connection">
        <PageHeader title="Connect" back onBack={leave} />
        <WarningCard
          severity="info"
          title="No pending connection request"
          detail="This screen opens when a site in the dapp browser or a WalletConnect app asks to connect. The request has already been answered or expired."
        />
        <div class="tl-button-stack">
          <Button label="Open Apps" variant="secondary" onPress={() => navigate(APPS, { replace: true })} />
        </div>
      </PageContainer>
    );
  }

  const { request } = review;
  const { meta } = request;
  const walletConnect = meta.source === 'walletconnect';
  const insecure = !walletConnect && !meta.origin.toLowerCase().startsWith('https://');
  const address = review.address ?? undefined;

  const reject = () => {
    settledHere.current = true;
    setDecided(true);
    void dapp.reject(request.id).catch(() => {});
    leave();
  };

  const connect = async () => {
    if (!address) return;
    setDecided(true);
    setFailure(undefined);
    try {
      const outcome = await invoke<{ outcome: string; message?: string }>('approve_dapp_connection', {
        requestId: request.id,
      });
      settledHere.current = true;
      if (outcome.outcome === 'connected') {
        leave();
        return;
      }
      setFailure(outcome.message || 'The connection could not be approved.');
      load();
    } catch (e) {
      setFailure((e as Error).message || 'The connection could not be approved.');
    }
  };

  return (
    <PageContainer
      id="dapp-connection"
      footer={
        <div class="tl-button-stack">
          <Button
            id="connect-button"
            label="Connect"
            disabled={!address || decided || insecure}
            onPress={() => void connect()}
          />
          <Button id="reject-button" label="Reject" variant="secondary" onPress={reject} />
        </div>
      }
    >
      <PageHeader title="Connect" back onBack={reject} icon={<Link2 size={20} />} />
      <div class="tl-review-stack">
        <div class="tl-card">
          <OriginCard name={meta.name} origin={meta.origin} iconUrl={meta.iconUrl} source={meta.source} />
          <p class="tl-detail-sub" id="connect-explainer">
            {walletConnect
              ? 'This app wants to connect through WalletConnect.'
              : 'This site wants to connect to your wallet.'}{' '}
            It will see your address and can ask you to approve transactions and sign messages. Every request is
            reviewed on this device first.
          </p>
        </div>
        {insecure ? (
          <WarningCard
            severity="critical"
            title="Not an https origin"
            detail="Connections are only safe over https. Reject this request."
          />
        ) : null}
        {review.watchOnly ? (
          <WarningCard
            severity="warning"
            title="Watch-only account"
            detail="This account has no keys on this device. The site will see the address, but signing and transactions will be refused until you switch to a Taloxen Account with keys."
          />
        ) : null}
        <div class="tl-card">
          <p class="tl-card-title">Connect with</p>
          <div class="tl-kv">
            <span class="tl-kv-label">Account</span>
            <span class="tl-kv-value">{review.accountLabel || 'Taloxen Account'}</span>
          </div>
          {address ? <FullAddress address={address} /> : <p class="tl-detail-sub">No account available</p>}
          <div class="tl-kv">
            <span class="tl-kv-label">Network</span>
            <span class="tl-kv-value">{review.chainName}</span>
          </div>
          {review.requiredChainNames ? (
            <div class="tl-kv">
              <span class="tl-kv-label">App requires</span>
              <span class="tl-kv-value">{review.requiredChainNames}</span>
            </div>
          ) : null}
        </div>
        <div class="tl-card">
          <p class="tl-card-title">Permissions</p>
          <div class="tl-kv">
            <span class="tl-kv-label">See your address</span>
            <span class="tl-kv-value tl-mono">eth_accounts</span>
          </div>
          <div class="tl-kv">
            <span class="tl-kv-label">Ask you to approve transactions</span>
            <span class="tl-kv-value">Each one is reviewed before it is sent</span>
          </div>
          <div class="tl-kv">
            <span class="tl-kv-label">Ask you to sign messages</span>
            <span class="tl-kv-value">Signed as a Taloxen ML-DSA-65 proof</span>
          </div>
        </div>
        {failure ? <WarningCard severity="warning" title="Could not connect" detail={failure} /> : null}
      </div>
    </PageContainer>
  );
}
