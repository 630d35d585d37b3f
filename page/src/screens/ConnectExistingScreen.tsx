import { Wallet } from 'lucide-preact';

import { Button } from '../components/Button';
import { IconTile } from '../components/IconTile';
import { PageContainer, PageHeader } from '../components/Page';
import { WarningCard } from '../components/WarningCard';
import { navigate } from '../router';

export function ConnectExistingScreen() {
  return (
    <PageContainer id="connect-existing-screen">
      <PageHeader title="Connect existing wallet" back />
      <div class="tl-hero-center">
        <IconTile tone="accent" size={64}>
          <Wallet size={28} />
        </IconTile>
        <h2 class="tl-step-title">External wallet import is not the main path</h2>
        <p class="tl-step-intro">
          Taloxen Wallet creates a PQ-native Taloxen Account controlled by local ML-DSA key material. Existing EOA
          compatibility can be added later, but it is not used for Taloxen account control.
        </p>
      </div>
      <WarningCard
        severity="review"
        title="Use Create or Recover"
        detail="Create a Taloxen Account locally, or restore an encrypted Recovery Kit if you already have one."
      />
      <div class="tl-card text-tl-mist">
        No provider list is shown here because there is no production external-wallet control flow wired for
        PQ-native accounts yet.
      </div>
      <div class="tl-button-stack">
        <Button label="Create Taloxen Account" onPress={() => navigate('/onboarding/passcode', { replace: true })} />
        <Button label="Recover Account" variant="secondary" onPress={() => navigate('/recovery', { replace: true })} />
      </div>
    </PageContainer>
  );
}
