import { LifeBuoy, RefreshCw } from 'lucide-preact';

import { useAccountSnapshot } from '../../bridge/hooks';
import type { SecuritySnapshot } from '../../bridge/securityCommands';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';
import { KeyValue, LoadingPage } from './KeyValue';
import { isHashLadder, keyVersion, lastRotationAt, shorten, useSignaturesLeft } from './securityView';
import './security.css';

const short = (value?: string) => shorten(value, 10, 8, '...', 'Unavailable');

/** "/pq-details": how the control key protects the account. */
export function PqDetailsScreen() {
  const { snapshot } = useAccountSnapshot();
  const s = snapshot as SecuritySnapshot | undefined;
  const signaturesLeft = useSignaturesLeft(s);
  if (!s) {
    return <LoadingPage id="pq-details-screen" title="PQ Native" />;
  }
  const hashLadder = isHashLadder(s);
  const mode = s.account.security.mode;
  const legacy = mode === 'Legacy' || mode === 'Compatibility Mode';
  const commitment =
    s.pqCurrentPublicKeyCommitment ?? s.pqProfile?.currentPublicKeyCommitment ?? s.walletPreview?.currentPublicKeyCommitment;
  return (
    <PageContainer id="pq-details-screen">
      <PageHeader title="PQ Native" back />
      <section class="tl-card tl-stack">
        <div class="tl-score-head">
          <strong>Taloxen Account</strong>
          <Badge label={mode} />
        </div>
        <p class="tl-caption">
          {hashLadder
            ? 'PQ Native means this account validates wallet actions with hash-based (THL-1) key material held locally by Taloxen Wallet.'
            : 'PQ Native means this account validates wallet actions with ML-DSA key material held locally by Taloxen Wallet.'}
        </p>
        <div>
          <KeyValue label="Address" value={s.accountReady ? short(s.activeAddress) : 'Loading'} />
          <KeyValue label="Deployment" value={s.deploymentLabel} />
          <KeyValue label="Readiness" value={s.readinessLabel} />
        </div>
      </section>
      <section class="tl-card" id="pq-details-key">
        <p class="tl-kicker">{hashLadder ? 'Hash-based control key' : 'ML-DSA control key'}</p>
        <KeyValue label="Key type" value={hashLadder ? 'Hash-based (THL-1)' : 'ML-DSA-65'} />
        {hashLadder ? (
          <KeyValue
            label="Signatures left"
            detail="On this key. Rotate before it runs out."
            value={signaturesLeft}
          />
        ) : null}
        <KeyValue label="Key version" value={`v${keyVersion(s)}`} />
        <KeyValue label="Public commitment" value={short(commitment)} />
        <KeyValue label="Last rotation" value={lastRotationAt(s) ?? 'No rotation recorded'} />
      </section>
      {legacy ? (
        <WarningCard
          severity="critical"
          title="Legacy compatibility active"
          detail="This account is not fully PQ-native. Move funds only after reviewing the compatibility dependency."
        />
      ) : (
        <WarningCard
          severity="info"
          title="No legacy fallback detected"
          detail={
            hashLadder
              ? 'Transactions are signed with a hash-based THL-1 key, verified by consensus. This account does not sign messages, and a pending transaction cannot be replaced. No ECDSA fallback exists.'
              : 'The wallet currently reports PQ-native validation for this Taloxen Account.'
          }
        />
      )}
      <div class="tl-button-stack">
        <Button
          label="Recovery"
          variant="secondary"
          icon={<LifeBuoy size={18} />}
          onPress={() => navigate('/recovery')}
        />
        <Button label="Rotate key" icon={<RefreshCw size={18} />} onPress={() => navigate('/recovery')} />
      </div>
    </PageContainer>
  );
}
