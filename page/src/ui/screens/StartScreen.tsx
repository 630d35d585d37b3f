import { useEffect, useState } from 'preact/hooks';

import { invoke } from '../../bridge/client';

type CoreState =
  | { status: 'pending' }
  | { status: 'connected'; lockTimeoutMinutes: number }
  | { status: 'error'; message: string };

/**
 * The start route. Until the screen routing lands it shows the loading cover
 * and proves the page reaches the core by reading the lock time-out.
 */
export function StartScreen() {
  const [core, setCore] = useState<CoreState>({ status: 'pending' });

  useEffect(() => {
    let live = true;
    invoke<number>('get_wallet_lock_timeout_minutes', {}).then(
      (minutes) => live && setCore({ status: 'connected', lockTimeoutMinutes: minutes }),
      (error: Error) => live && setCore({ status: 'error', message: error.message }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main class="tl-page tl-center bg-tl-black">
      {core.status === 'error' ? null : <div class="tl-spinner" role="progressbar" aria-label="Loading" />}
      <p class="text-body text-tl-bone tl-start-line">Opening Taloxen Wallet…</p>
      <p
        id="bridge-status"
        class={`text-caption ${core.status === 'error' ? 'text-crit' : 'text-tl-mist'}`}
        data-state={core.status}
        data-lock-timeout={core.status === 'connected' ? String(core.lockTimeoutMinutes) : undefined}
      >
        {core.status === 'pending' && 'Connecting to the wallet core…'}
        {core.status === 'connected' && 'Core connected'}
        {core.status === 'error' && core.message}
      </p>
    </main>
  );
}
