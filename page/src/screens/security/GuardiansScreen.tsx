import { ArrowLeft, Users } from 'lucide-preact';

import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';
import { KeyValue } from './KeyValue';
import './security.css';

/** "/guardians": what guardian recovery will be, and the path that works today. */
export function GuardiansScreen() {
  return (
    <PageContainer id="guardians-screen">
      <PageHeader title="Guardians" back />
      <div class="tl-guardian-icon">
        <Users size={48} aria-hidden="true" />
      </div>
      <h2 class="tl-section-title">Guardian recovery — coming soon</h2>
      <p class="tl-caption">
        Social and multi-device recovery need an on-chain guardian module that isn't deployed on Taloxen yet. When it
        ships, guardians, thresholds, and invitations will appear here — all real, none simulated.
      </p>
      <section class="tl-card">
        <p class="tl-kicker">Planned</p>
        <KeyValue label="Guardian set + threshold" value="Not deployed" />
        <KeyValue label="Multi-device approval" value="Not deployed" />
        <KeyValue label="Time-delayed recovery" value="Not deployed" />
      </section>
      <WarningCard
        severity="info"
        title="Use the Recovery Kit today"
        detail="Until guardian recovery ships, your real recovery path is the encrypted Recovery Kit backup."
      />
      <Button
        id="guardians-back-to-recovery"
        label="Back to Recovery"
        variant="secondary"
        icon={<ArrowLeft size={18} />}
        onPress={() => navigate('/recovery', { replace: true })}
      />
    </PageContainer>
  );
}
