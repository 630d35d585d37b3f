import { KeyRound, Shield, Wallet } from 'lucide-preact';

import { BrandTile } from '../../components/BrandTile';
import { Button } from '../../components/Button';
import { IconTile } from '../../components/IconTile';
import { PageContainer } from '../../components/Page';
import { navigate } from '../../router';

const FEATURES = [
  { tone: 'accent', Icon: Shield, text: 'Post-quantum keys: ML-DSA-65 or hash-based' },
  { tone: 'violet', Icon: Wallet, text: 'A normal 0x address with smarter security' },
  { tone: 'mint', Icon: KeyRound, text: 'Recovery and key rotation keep your address' },
] as const;

/** First-run welcome: create, recover or connect. */
export function WelcomeScreen() {
  return (
    <PageContainer
      id="welcome-screen"
      footer={
        <>
          <Button id="welcome-create" label="Create a new wallet" onPress={() => navigate('/onboarding/passcode')} />
          <Button
            id="welcome-recover"
            label="Recover an account"
            variant="secondary"
            onPress={() => navigate('/onboarding/recovery-education?flow=recover')}
          />
          <Button
            id="welcome-connect"
            label="Connect an existing wallet"
            variant="tertiary"
            onPress={() => navigate('/connect-existing')}
          />
        </>
      }
    >
      <div class="tl-welcome-art" aria-hidden="true">
        <span class="tl-shape tl-shape-violet" />
        <span class="tl-shape tl-shape-accent" />
        <span class="tl-shape tl-shape-mint" />
        <span class="tl-shape tl-shape-coral" />
        <div class="tl-welcome-ring">
          <BrandTile size={148} />
        </div>
      </div>
      <h1 class="tl-welcome-title">A wallet that stays safe when quantum computers arrive</h1>
      <p class="tl-step-intro">Hold, send and bridge TLX with keys built for what comes after ECDSA.</p>
      <ul class="tl-feature-list">
        {FEATURES.map(({ tone, Icon, text }) => (
          <li class="tl-feature">
            <IconTile tone={tone} size={40}>
              <Icon size={18} />
            </IconTile>
            <span>{text}</span>
          </li>
        ))}
      </ul>
    </PageContainer>
  );
}
