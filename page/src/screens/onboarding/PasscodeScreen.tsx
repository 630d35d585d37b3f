import { useState } from 'preact/hooks';

import { core, type KeyType } from '../../bridge/commands';
import { useConfiguredChainId, useHashLadderAvailability, usePageRules } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import { NewPasscodeFields } from '../../components/NewPasscodeFields';
import { KeyTypePicker } from '../../components/KeyTypePicker';
import { PageContainer, StepHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { newPasscodeState } from '../../lib/newPasscode';
import { stepOf } from '../../lib/onboardingSteps';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';
import { RestoreStep } from './RestoreStep';

export const HASH_LADDER_CARD = {
  title: 'A fresh hash-based key',
  detail:
    'A new THL-1 key and Taloxen Account address are generated and encrypted with your wallet passcode. Key generation takes a few seconds. A pending transaction from this account cannot be replaced or cancelled: wait for it to confirm.',
};

/** Lets the browser draw the running label before the heavy key generation. */
export const paint = () => new Promise((resolve) => setTimeout(resolve, 50));

/** Step 1 of 3: choose the key type and set the passcode; creates the encrypted profile. */
export function PasscodeScreen({ params }: ScreenProps) {
  if (params.get('flow') === 'recover') return <RestoreStep label={params.get('label') ?? ''} />;
  return <CreateStep />;
}

function CreateStep() {
  const chainId = useConfiguredChainId();
  const availability = useHashLadderAvailability(chainId);
  const { minPasscodeLength } = usePageRules();
  const [keyType, setKeyType] = useState<KeyType>('mldsa65');
  const [passcode, setPasscode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string>();
  const hashLadder = keyType === 'hash-ladder';
  const available = !hashLadder || (availability.active && !availability.checking);
  const enabled =
    chainId !== undefined &&
    newPasscodeState(passcode, confirmation, minPasscodeLength).acceptable &&
    !running &&
    available;

  const create = async () => {
    if (!enabled || chainId === undefined) return;
    setRunning(true);
    setError(undefined);
    try {
      if (hashLadder) {
        await core.checkHashLadderCreation(chainId);
        await paint();
      }
      await core.createEncryptedWalletProfile(passcode, chainId, keyType);
      navigate('/onboarding/generating', { replace: true });
    } catch (e) {
      setError((e as Error).message || 'Could not create Taloxen Account.');
      setRunning(false);
    }
  };

  return (
    <PageContainer
      id="passcode-screen"
      footer={
        <Button
          id="create-account"
          label={running ? (hashLadder ? 'Generating hash-based key…' : 'Creating…') : 'Create Taloxen Account'}
          disabled={!enabled}
          onPress={() => void create()}
        />
      }
    >
      <StepHeader
        back
        {...stepOf('create', 'passcode')}
        title="Choose your key"
        intro="Both keys are quantum-safe. You can add the other kind later as a second account."
      />
      <KeyTypePicker value={keyType} onChange={setKeyType} availability={availability} disabled={running} />
      {hashLadder ? <WarningCard severity="info" title={HASH_LADDER_CARD.title} detail={HASH_LADDER_CARD.detail} /> : null}
      <section class="tl-form">
        <h2 class="tl-section-title">Set a passcode</h2>
        <p class="text-tl-mist tl-caption">
          {hashLadder
            ? 'It encrypts your hash-based (THL-1) key on this device. Taloxen Wallet cannot recover it for you.'
            : 'It encrypts your ML-DSA key on this device. Taloxen Wallet cannot recover it for you.'}
        </p>
        <NewPasscodeFields
          label="Wallet passcode"
          passcode={passcode}
          confirmation={confirmation}
          onPasscode={setPasscode}
          onConfirmation={setConfirmation}
          minLength={minPasscodeLength}
          onSubmit={() => void create()}
        />
        {error ? <WarningCard severity="critical" title="Account creation failed" detail={error} /> : null}
      </section>
    </PageContainer>
  );
}
