import { core, type WalletBootState } from '../bridge/commands';
import { currentLocation } from '../router';

/**
 * The start-up reads, begun together as soon as the page runs. The boot state
 * needs both others first: the accounts registry selects the active account's
 * slot that the boot state reads, and custom networks must be known before a
 * custom chain id resolves. The configured chain id is read beside them, so
 * the boot state is asked for the moment the registry is ready instead of
 * after the first screen mounts.
 */
export interface Startup {
  /** Custom networks and the registry, failures ignored (the screens report them). */
  ready: Promise<void>;
  /** The configured network and its boot state, for the first start screen. */
  boot: Promise<{ configured: number; state: WalletBootState }>;
}

let pending: Startup['boot'] | undefined;

async function bootStateOf(configured: number): Startup['boot'] {
  return { configured, state: await core.getWalletBootState(configured) };
}

export function beginStartup(): Startup {
  const configured = core.configuredChainId();
  const ready = Promise.allSettled([core.loadCustomNetworks(), core.ensureAccountsRegistry()]).then(
    () => undefined,
  );
  const boot = Promise.all([configured, ready]).then(([chainId]) => bootStateOf(chainId));
  // Its failure is the start screen's to show, not an unhandled rejection.
  boot.catch(() => {});
  // Only a page that opens on the start route shows the start screen first.
  pending = currentLocation().pathname === '/' ? boot : undefined;
  return { ready, boot };
}

/**
 * The boot state read at start-up, once: the first start screen takes it; any
 * later one (after a reset, say) reads afresh.
 */
export function takeStartupBootState(): Startup['boot'] {
  const boot = pending;
  pending = undefined;
  if (boot) return boot;
  return core.configuredChainId().then(bootStateOf);
}
