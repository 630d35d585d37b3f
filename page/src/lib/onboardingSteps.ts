// The numbered steps of the two onboarding flows. Creating a wallet has three
// (key and passcode, address, summary); recovering one has five, because the
// recovery explanation, the name and the restore itself come first.

export type OnboardingFlow = 'create' | 'recover';
export type OnboardingScreen = 'recovery-education' | 'account-label' | 'passcode' | 'address' | 'summary';

const FLOWS: Readonly<Record<OnboardingFlow, readonly OnboardingScreen[]>> = {
  create: ['passcode', 'address', 'summary'],
  recover: ['recovery-education', 'account-label', 'passcode', 'address', 'summary'],
};

export function flowOf(params: URLSearchParams): OnboardingFlow {
  return params.get('flow') === 'recover' ? 'recover' : 'create';
}

/** "step of total" for a screen in a flow; nothing when the flow does not number it. */
export function stepOf(flow: OnboardingFlow, screen: OnboardingScreen): { step: number; total: number } | undefined {
  const steps = FLOWS[flow];
  const index = steps.indexOf(screen);
  return index < 0 ? undefined : { step: index + 1, total: steps.length };
}

/** `path` within the flow: the recover flow carries itself along in the query. */
export function inFlow(path: string, flow: OnboardingFlow): string {
  if (flow !== 'recover') return path;
  return `${path}${path.includes('?') ? '&' : '?'}flow=recover`;
}
