// The auto-lock watcher: it follows the page's activity state and locks the
// wallet when the window comes back after longer than the user's timeout.
// The page's own visibility is not enough on the desktop (a covered or
// unfocused window stays "visible"), so the host also reports minimise, hide
// and focus changes as "window-activity" events.
import { listen } from '../bridge/client';
import { core } from '../bridge/commands';
import { navigate } from '../router';

export type ActivityState = 'active' | 'background' | 'inactive';

const MINUTE_MS = 60_000;
const LOCKABLE = new Set(['unlocked', 'read-only-ready', 'migrate-required']);

let installed = false;
let awaySince: number | undefined;

async function onActivity(state: ActivityState, now = Date.now()) {
  if (state !== 'active') {
    // The first moment away counts: a focus loss followed by a minimise is one absence.
    awaySince ??= now;
    return;
  }
  if (awaySince === undefined) return;
  const away = now - awaySince;
  awaySince = undefined;
  const minutes = await core.getWalletLockTimeoutMinutes().catch(() => 5);
  if (minutes === 0 || away < minutes * MINUTE_MS) return;
  const boot = await core.getWalletBootState(await core.configuredChainId());
  if (!LOCKABLE.has(boot.status)) return;
  await core.lockWalletProfile();
  navigate('/unlock', { replace: true });
}

/** Installs the watcher once per page load. */
export function installAutoLock() {
  if (installed) return;
  installed = true;
  document.addEventListener('visibilitychange', () => {
    void onActivity(document.visibilityState === 'hidden' ? 'background' : 'active').catch(() => {});
  });
  listen<{ state?: ActivityState }>('window-activity', (payload) => {
    const state = payload?.state;
    if (state === 'active' || state === 'background' || state === 'inactive') {
      void onActivity(state).catch(() => {});
    }
  });
}
