import { Lock, LockOpen, Wallet } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { core, type WalletPreview } from '../bridge/commands';
import { usePageRules } from '../bridge/hooks';
import { AddressDisplay } from '../components/AddressDisplay';
import { BrandTile } from '../components/BrandTile';
import { Button } from '../components/Button';
import { IconTile } from '../components/IconTile';
import { Input } from '../components/Input';
import { NewPasscodeFields } from '../components/NewPasscodeFields';
import { BackButton, PageContainer } from '../components/Page';
import { WarningCard } from '../components/WarningCard';
import { newPasscodeState } from '../lib/newPasscode';
import { retryText, secondsLeft } from '../lib/unlockWait';
import { continueAfterUnlock } from '../lib/linkRoutes';
import { navigate } from '../router';
import type { ScreenProps } from './screenProps';

/** Unlock with the passcode, or (migrate mode) encrypt a profile left unencrypted by an older version. */
export function UnlockScreen({ params }: ScreenProps) {
  const [migrate, setMigrate] = useState(params.get('mode') === 'migrate');
  const [preview, setPreview] = useState<WalletPreview>();
  const [passcode, setPasscode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string>();
  // When the core accepts the next attempt after repeated wrong passcodes.
  const [acceptAt, setAcceptAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const field = useRef<HTMLInputElement>(null);
  const { minPasscodeLength } = usePageRules();

  const readWait = async () => {
    const wait = await core.getUnlockWait();
    setNow(Date.now());
    setAcceptAt(wait.retryInMs > 0 ? Date.now() + wait.retryInMs : 0);
  };

  useEffect(() => {
    let live = true;
    (async () => {
      const state = await core.getWalletBootState(await core.configuredChainId());
      if (!live) return;
      if (state.status === 'no-wallet') {
        navigate('/onboarding/welcome', { replace: true });
        return;
      }
      if (state.status === 'migrate-required') setMigrate(true);
      if (state.preview) {
        await core.setSelectedChainId(state.chainId);
        if (live) setPreview(state.preview);
      }
    })().catch((e: Error) => live && setError(e.message || 'Could not read wallet profile.'));
    // A reload must not hide a wait that is still running.
    readWait().catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const waitSeconds = secondsLeft(acceptAt, now);
  useEffect(() => {
    if (waitSeconds === 0) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [waitSeconds > 0]);

  const tooShort = passcode.length > 0 && passcode.length < minPasscodeLength;
  const enabled =
    (migrate
      ? newPasscodeState(passcode, confirmation, minPasscodeLength).acceptable
      : passcode.length >= minPasscodeLength) &&
    !working &&
    waitSeconds === 0;

  const submit = async () => {
    if (!enabled) return;
    setWorking(true);
    setError(undefined);
    try {
      const state = await core.getWalletBootState(await core.configuredChainId());
      if (migrate) await core.migrateLegacyWalletProfile(passcode, state.chainId);
      else await core.unlockWalletProfile(passcode, state.chainId);
      // A linked screen that waited for the passcode comes next.
      navigate(continueAfterUnlock(params.get('next')) ?? '/(tabs)/home', { replace: true });
      return;
    } catch (e) {
      setError((e as Error).message || 'Could not unlock Taloxen Wallet.');
      if (!migrate) {
        // A wrong passcode is typed again from scratch.
        setPasscode('');
        await readWait().catch(() => {});
      }
    } finally {
      setWorking(false);
    }
    field.current?.focus();
  };

  return (
    <PageContainer
      id="unlock-screen"
      footer={
        <Button
          id="unlock-submit"
          onPress={() => void submit()}
          label={working ? 'Working…' : migrate ? 'Secure and continue' : 'Unlock'}
          icon={migrate ? <Lock size={18} /> : <LockOpen size={18} />}
          disabled={!enabled}
        />
      }
    >
      <div class="tl-header-row">
        <BackButton />
      </div>
      <div class="tl-hero-center">
        <BrandTile size={112} />
        <h1 class="tl-step-title" id="unlock-title">
          {migrate ? 'Secure your wallet' : 'Welcome back'}
        </h1>
        <p class="tl-step-intro">
          {migrate
            ? 'Protect your existing Taloxen Account with an encrypted profile on this device. Your address stays the same.'
            : continueAfterUnlock(params.get('next'))
              ? 'Enter your passcode to open the link you followed.'
              : 'Enter your passcode to sign and use recovery.'}
        </p>
      </div>
      {preview ? (
        <div class="tl-card tl-row-card">
          <IconTile tone="violet">
            <Wallet size={20} />
          </IconTile>
          <div class="tl-col">
            <span class="tl-text tl-text-caption text-tl-mist">Taloxen Account</span>
            <AddressDisplay address={preview.accountAddress} />
          </div>
        </div>
      ) : null}
      <div class="tl-form">
        {migrate ? (
          <NewPasscodeFields
            label="New wallet passcode"
            passcode={passcode}
            confirmation={confirmation}
            onPasscode={setPasscode}
            onConfirmation={setConfirmation}
            minLength={minPasscodeLength}
          />
        ) : (
          <>
            <Input
              label="Wallet passcode"
              name="passcode"
              value={passcode}
              onInput={setPasscode}
              placeholder="At least 8 characters"
              secure
              autoFocus
              inputRef={field}
              onSubmit={() => void submit()}
            />
            {tooShort ? (
              <WarningCard severity="warning" title="Passcode too short" detail="Use at least 8 characters." />
            ) : null}
          </>
        )}
        {error ? <WarningCard severity="critical" title="Unlock failed" detail={error} /> : null}
        {waitSeconds > 0 ? (
          <WarningCard severity="warning" title="Too many wrong passcodes" detail={retryText(waitSeconds)} />
        ) : null}
      </div>
    </PageContainer>
  );
}
