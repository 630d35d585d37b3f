import { describe, expect, it } from 'vitest';

import { flowOf, inFlow, stepOf } from './onboardingSteps';

describe('onboarding step counter', () => {
  it.each([
    { flow: 'create', screen: 'passcode', step: { step: 1, total: 3 } },
    { flow: 'create', screen: 'address', step: { step: 2, total: 3 } },
    { flow: 'create', screen: 'summary', step: { step: 3, total: 3 } },
    { flow: 'create', screen: 'recovery-education', step: undefined },
    // The recover flow's third screen (the restore) is step 3, not "1 of 3".
    { flow: 'recover', screen: 'recovery-education', step: { step: 1, total: 5 } },
    { flow: 'recover', screen: 'account-label', step: { step: 2, total: 5 } },
    { flow: 'recover', screen: 'passcode', step: { step: 3, total: 5 } },
    { flow: 'recover', screen: 'address', step: { step: 4, total: 5 } },
    { flow: 'recover', screen: 'summary', step: { step: 5, total: 5 } },
  ] as const)('$flow / $screen', ({ flow, screen, step }) => {
    expect(stepOf(flow, screen)).toEqual(step);
  });

  it('carries the recover flow through the query and leaves the create flow bare', () => {
    expect(inFlow('/onboarding/address', 'recover')).toBe('/onboarding/address?flow=recover');
    expect(inFlow('/onboarding/passcode?label=x', 'recover')).toBe('/onboarding/passcode?label=x&flow=recover');
    expect(inFlow('/onboarding/address', 'create')).toBe('/onboarding/address');
    expect(flowOf(new URLSearchParams('flow=recover&label=x'))).toBe('recover');
    expect(flowOf(new URLSearchParams(''))).toBe('create');
  });
});
