import { Check } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';

import { BrandTile } from '../../components/BrandTile';
import { PageContainer } from '../../components/Page';
import { Spinner } from '../../components/Spinner';
import { flowOf, inFlow } from '../../lib/onboardingSteps';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

const READY_AFTER_MS = 1100;
const LEAVE_AFTER_MS = 1700;

/** A short pause after creation; creates nothing (the profile already exists). */
export function GeneratingScreen({ params }: ScreenProps) {
  const flow = flowOf(params);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const readyTimer = setTimeout(() => setReady(true), READY_AFTER_MS);
    const leaveTimer = setTimeout(
      () => navigate(inFlow('/onboarding/address', flow), { replace: true }),
      LEAVE_AFTER_MS,
    );
    return () => {
      clearTimeout(readyTimer);
      clearTimeout(leaveTimer);
    };
  }, []);
  return (
    <PageContainer center id="generating-screen">
      <div class="tl-generating-tile">
        <BrandTile size={120} />
        <span class={`tl-generating-badge${ready ? ' tl-generating-badge-ready' : ''}`}>
          {ready ? <Check size={18} /> : <Spinner size={18} />}
        </span>
      </div>
      <h1 class="tl-step-title">{ready ? 'Account ready' : 'Creating your account'}</h1>
      <p class="tl-step-intro">{ready ? 'Your 0x address is ready.' : 'Working out your Taloxen 0x address.'}</p>
    </PageContainer>
  );
}
