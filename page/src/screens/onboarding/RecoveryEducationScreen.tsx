import { KeyRound, Smartphone, Users } from 'lucide-preact';

import { Button } from '../../components/Button';
import { IconTile } from '../../components/IconTile';
import { PageContainer, StepHeader } from '../../components/Page';
import { flowOf, inFlow, stepOf } from '../../lib/onboardingSteps';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

const CARDS = [
  {
    tone: 'violet',
    Icon: Users,
    title: 'Guardians can help you recover',
    detail: 'They cannot spend your funds. They can only help complete a recovery.',
  },
  {
    tone: 'mint',
    Icon: Smartphone,
    title: 'Devices and passkeys',
    detail: 'Add more devices or passkeys so a lost phone never locks you out.',
  },
  {
    tone: 'accent',
    Icon: KeyRound,
    title: 'Your address stays the same',
    detail: 'Recovery and key rotation keep your Taloxen address.',
  },
] as const;

export function RecoveryEducationScreen({ params }: ScreenProps) {
  const flow = flowOf(params);
  const next = () => navigate(inFlow('/onboarding/account-label', flow));
  return (
    <PageContainer
      id="recovery-education-screen"
      footer={
        <>
          <Button id="education-continue" label="Continue" onPress={next} />
          <Button label="Skip for now" variant="tertiary" onPress={next} />
        </>
      }
    >
      <StepHeader
        back
        {...stepOf(flow, 'recovery-education')}
        title="Set up recovery"
        intro="Recovery gets you back in if you lose a device, replace a key, or move to a safer way of signing."
      />
      {CARDS.map(({ tone, Icon, title, detail }) => (
        <div class="tl-card tl-row-card">
          <IconTile tone={tone}>
            <Icon size={20} />
          </IconTile>
          <div class="tl-col">
            <strong>{title}</strong>
            <span class="text-tl-mist">{detail}</span>
          </div>
        </div>
      ))}
    </PageContainer>
  );
}
