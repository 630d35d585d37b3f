import { useEffect, useState } from 'preact/hooks';

import { core } from '../bridge/commands';
import { PageContainer } from '../components/Page';
import { Spinner } from '../components/Spinner';
import { takeStartupBootState } from '../lib/startup';
import { openWaitingLink } from '../lib/walletLinks';
import { navigate } from '../router';

/** The start route: reads the boot state of the configured network and routes from it. */
export function StartScreen() {
  const [error, setError] = useState<string>();
  useEffect(() => {
    let live = true;
    (async () => {
      const { configured, state } = await takeStartupBootState();
      if (!live) return;
      switch (state.status) {
        case 'no-wallet':
          navigate('/onboarding/welcome', { replace: true });
          void openWaitingLink(state.status);
          return;
        case 'migrate-required':
          if (state.chainId !== configured) await core.setSelectedChainId(state.chainId);
          navigate('/unlock?mode=migrate', { replace: true });
          return;
        case 'error':
          setError(state.error || 'Could not open Taloxen Wallet.');
          return;
        default:
          if (state.chainId !== configured) await core.setSelectedChainId(state.chainId);
          // A link the wallet was opened with goes first (through unlock when locked).
          if (live && (await openWaitingLink(state.status))) return;
          navigate('/(tabs)/home', { replace: true });
      }
    })().catch((e: Error) => live && setError(e.message || 'Could not open Taloxen Wallet.'));
    return () => {
      live = false;
    };
  }, []);
  return (
    <PageContainer center id="start-screen">
      {error ? null : <Spinner />}
      <p id="start-line" class={error ? 'text-crit' : 'text-tl-bone'} role={error ? 'alert' : undefined}>
        {error ?? 'Opening Taloxen Wallet…'}
      </p>
    </PageContainer>
  );
}
