import { useEffect } from 'preact/hooks';

import { PageContainer } from '../../components/Page';
import { Spinner } from '../../components/Spinner';
import { navigate } from '../../router';

/** An old address of the passcode step: hands over at once. */
export function ConfirmPasscodeScreen() {
  useEffect(() => navigate('/onboarding/passcode', { replace: true }), []);
  return (
    <PageContainer center>
      <Spinner />
      <p class="text-tl-bone">Opening account setup…</p>
    </PageContainer>
  );
}
