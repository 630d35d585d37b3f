// The auto-lock watcher: it follows the page's activity state and locks the
// wallet when the window comes back after longer than the user's timeout.
// The page's own visibility is not enough on the desktop (a covered or
// unfocused window stays "visible"), so the host also reports minimise, hide
// and focus changes as "window-activity" events.
// The core also locks by itself while the window is away or idle; its
// "auto-lock" event brings the unlock screen up at once.
import { listen } from '../bridge/client';
import { core } from '../bridge/commands';
import { currentLocation, navigate } from '../router';

export type ActivityState = 'active' | 'background' | 'inactive';

const MINUTE_MS = 60_000;
const LOCKABLE = new Set(['unlocked', 'read-only-ready', 'migrate-required']);
const LOCKED_WALLET = new Set(['read-only-ready', 'migrate-required']);

export interface AutoLockDeps {
  now: () => number;
  timeoutMinutes: () => Promise<number>;
  bootStatus: () => Promise<string>;
  lock: () => Promise<unknown>;
  showUnlock: () => void;
}

/** The watcher's state machine; returns the handler of activity changes. */
export function createAutoLockWatcher(deps: AutoLockDeps) {
  let awaySince: number | undefined;
  return async (state: ActivityState): Promise<'away' | 'stay' | 'locked'> => {
    if (state !== 'active') {
      // The first moment away counts: a focus loss followed by a minimise is one absence.
      awaySince ??= deps.now();
      return 'away';
    }
    if (awaySince === undefined) return 'stay';
    const away = deps.now() - awaySince;
    awaySince = undefined;
    const minutes = await deps.timeoutMinutes();
    if (minutes === 0 || away < minutes * MINUTE_MS) return 'stay';
    if (!LOCKABLE.has(await deps.bootStatus())) return 'stay';
    await deps.lock();
    deps.showUnlock();
    return 'locked';
  };
}

/** Follows a lock the core made by itself: the unlock screen replaces the current one. */
export function createAutoLockFollower(deps: Pick<AutoLockDeps, 'bootStatus' | 'showUnlock'>) {
  return async (): Promise<'stay' | 'locked'> => {
    // "unlocked" here means the user unlocked again meanwhile.
    if (!LOCKED_WALLET.has(await deps.bootStatus())) return 'stay';
    deps.showUnlock();
    return 'locked';
  };
}

let installed = false;

/** Installs the watcher once per page load. */
export function installAutoLock() {
  if (installed) return;
  installed = true;
  const bootStatus = async () => (await core.getWalletBootState(await core.configuredChainId())).status;
  // Already there (the core's lock and the return both lead here): keep what was typed.
  const showUnlock = () => {
    if (currentLocation().pathname !== '/unlock') navigate('/unlock', { replace: true });
  };
  const onActivity = createAutoLockWatcher({
    now: () => Date.now(),
    timeoutMinutes: () => core.getWalletLockTimeoutMinutes().catch(() => 5),
    bootStatus,
    lock: () => core.lockWalletProfile(),
    showUnlock,
  });
  const onCoreLock = createAutoLockFollower({ bootStatus, showUnlock });
  listen('auto-lock', () => {
    void onCoreLock().catch(() => {});
  });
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
