import { useState } from 'preact/hooks';

import { usePageRules } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, StepHeader } from '../../components/Page';
import { flowOf, stepOf } from '../../lib/onboardingSteps';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';
import { applyAccountLabel } from './RestoreStep';

/**
 * Names the account. In the recover flow the name travels on to the restore
 * step, which applies it to the restored account; otherwise it is applied to
 * the active account at once.
 */
export function AccountLabelScreen({ params }: ScreenProps) {
  const { accountLabelMaxLength } = usePageRules();
  const [label, setLabel] = useState('Taloxen Account');
  const flow = flowOf(params);
  const recover = flow === 'recover';
  const next = async () => {
    if (recover) {
      navigate(`/onboarding/passcode?flow=recover&label=${encodeURIComponent(label)}`);
      return;
    }
    await applyAccountLabel(label).catch(() => {});
    navigate('/onboarding/generating');
  };
  return (
    <PageContainer
      id="account-label-screen"
      footer={<Button id="label-continue" label="Continue" onPress={() => void next()} />}
    >
      <StepHeader
        back
        {...stepOf(flow, 'account-label')}
        title="Name your account"
        intro="Optional. A label helps you spot this account in the app. Your address does not change."
      />
      <Input
        label="Account name"
        name="label"
        value={label}
        onInput={setLabel}
        placeholder="Taloxen Account"
        maxLength={accountLabelMaxLength}
        onSubmit={() => void next()}
      />
    </PageContainer>
  );
}
