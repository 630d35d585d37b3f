// Small hooks, one per core store the screens read. Each reloads on the
// core's "wallet-change" event where the store can change under it.
import { useEffect, useRef, useState } from 'preact/hooks';

import { invoke, listen } from './client';
import { core, type PageRules } from './commands';

/** Re-runs on every wallet change the core announces. */
export function useWalletChange(handler: () => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => listen('wallet-change', () => ref.current()), []);
}

export interface AsyncState<T> {
  value?: T;
  error?: string;
  loading: boolean;
}

/** Runs `load` when `deps` change (and on wallet changes when asked); late answers are dropped. */
export function useCoreValue<T>(
  load: () => Promise<T>,
  deps: unknown[],
  options: { reloadOnWalletChange?: boolean } = {},
): AsyncState<T> & { reload: () => void } {
  const [state, setState] = useState<AsyncState<T>>({ loading: true });
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    load().then(
      (value) => live && setState({ value, loading: false }),
      (error: Error) => live && setState({ error: error.message, loading: false }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, tick]);
  useWalletChange(() => {
    if (options.reloadOnWalletChange) setTick((t) => t + 1);
  });
  return { ...state, reload: () => setTick((t) => t + 1) };
}

let rulesCache: Promise<PageRules> | undefined;
const DEFAULT_RULES: PageRules = { minPasscodeLength: 8, accountLabelMaxLength: 32 };

/** Limits the core enforces (passcode length, label length), read once. */
export function usePageRules(): PageRules {
  const [rules, setRules] = useState<PageRules>(DEFAULT_RULES);
  useEffect(() => {
    rulesCache ??= core.pageRules().catch(() => DEFAULT_RULES);
    let live = true;
    void rulesCache.then((r) => live && setRules(r));
    return () => {
      live = false;
    };
  }, []);
  return rules;
}

const shortAddresses = new Map<string, string>();

/** The address shortened by the core (first six, "…", last four). */
export function useShortAddress(address: string | undefined, full = false): string | undefined {
  const [text, setText] = useState(() =>
    address && !full ? shortAddresses.get(address) : address,
  );
  useEffect(() => {
    if (!address || full) {
      setText(address);
      return;
    }
    const known = shortAddresses.get(address);
    if (known) {
      setText(known);
      return;
    }
    let live = true;
    core.formatAddress(address).then(
      (short) => {
        shortAddresses.set(address, short);
        if (live) setText(short);
      },
      () => live && setText(address),
    );
    return () => {
      live = false;
    };
  }, [address, full]);
  return text;
}

export interface HashLadderAvailability {
  active: boolean;
  checking: boolean;
  forkBlock?: string | number;
}

/**
 * Whether the network accepts hash-based accounts: {false, checking} on every
 * change of the arguments, then the core's answer; an answer for earlier
 * arguments is dropped.
 */
export function useHashLadderAvailability(
  chainId: number | undefined,
  rpcUrl?: string,
): HashLadderAvailability {
  const [state, setState] = useState<HashLadderAvailability>({ active: false, checking: true });
  useEffect(() => {
    setState({ active: false, checking: true });
    if (chainId === undefined) return;
    let live = true;
    core.isHashLadderActive(chainId, rpcUrl).then(
      (answer) =>
        live && setState({ active: answer.active, checking: false, forkBlock: answer.forkBlock }),
      () => live && setState({ active: false, checking: false }),
    );
    return () => {
      live = false;
    };
  }, [chainId, rpcUrl]);
  return state;
}

/** The configured network's id (the build's chain). */
export function useConfiguredChainId(): number | undefined {
  const { value } = useCoreValue(() => core.configuredChainId(), []);
  return value;
}

/** Debug mode: on only when the host's environment sets the switch to "1". */
export function useDebugMode(): boolean {
  const { value } = useCoreValue(() => core.runtimeSwitches(), []);
  return value?.debugMode ?? false;
}

// ---- account snapshot ------------------------------------------------------

export type ActionStatus = 'idle' | 'requesting' | 'success' | 'error';

/** The published snapshot state (the fields the screens read). */
export interface AccountSnapshot {
  status: 'loading' | 'live' | 'fallback';
  walletStatus: 'watch-only' | 'unlocked' | 'read-only-ready' | 'no-wallet';
  activeAccount?: { id: string; kind: 'pq' | 'watch'; label: string };
  faucetStatus: ActionStatus;
  faucetError?: string;
  deployStatus: ActionStatus;
  deployError?: string;
  faucetReceipt?: Record<string, unknown>;
  deployReceipt?: Record<string, unknown>;
  account: {
    label: string;
    address: string;
    chainId: number;
    deployed: boolean;
    security: { mode: string; recovery: string };
  };
  accountReady: boolean;
  activeAddress: string;
  balanceNative: string;
  balanceLabel: string;
  chainName: string;
  nativeCurrencySymbol: string;
  deploymentLabel: string;
  readinessLabel: string;
  error?: string;
  keyType: 'mldsa65' | 'hash-ladder';
  chainId?: number;
  rpcUrl?: string;
  isWatchOnly?: boolean;
}

export type SnapshotAction =
  | 'requestFaucet'
  | 'deployPQAccount'
  | 'refresh'
  | 'setChain'
  | 'simulateTransfer'
  | 'speedUpTransaction'
  | 'cancelTransaction';

export interface AccountSnapshotHandle {
  snapshot?: AccountSnapshot;
  /** Set when the snapshot could not be opened at all. */
  error?: string;
  run: (action: SnapshotAction, args?: unknown) => Promise<unknown>;
  /** The core's id of this snapshot, once open (commands that act for the screen take it). */
  id: () => string | number | undefined;
}

/**
 * Opens one core snapshot of the active account for the lifetime of the
 * screen; the core publishes every new state as an "account-snapshot" event.
 */
export function useAccountSnapshot(): AccountSnapshotHandle {
  const [snapshot, setSnapshot] = useState<AccountSnapshot>();
  const [error, setError] = useState<string>();
  const idRef = useRef<string | number>();
  useEffect(() => {
    let live = true;
    let id: string | number | undefined;
    const unlisten = listen<{ id: string | number; snapshot: AccountSnapshot }>(
      'account-snapshot',
      (payload) => {
        if (live && id !== undefined && payload && payload.id === id) setSnapshot(payload.snapshot);
      },
    );
    invoke<{ id: string | number }>('snapshot_open')
      .then(async (opened) => {
        id = opened.id;
        idRef.current = id;
        if (!live) {
          void invoke('snapshot_close', { id }).catch(() => {});
          return;
        }
        const state = await invoke<AccountSnapshot>('snapshot_get', { id });
        if (live && state) setSnapshot((current) => current ?? state);
      })
      .catch((e: Error) => live && setError(e.message));
    return () => {
      live = false;
      unlisten();
      if (id !== undefined) void invoke('snapshot_close', { id }).catch(() => {});
    };
  }, []);
  return {
    snapshot,
    error,
    run: (action, args) => {
      const id = idRef.current;
      if (id === undefined) return Promise.reject(new Error('The account is still loading.'));
      return invoke('snapshot_action', { id, action, args: args ?? {} });
    },
    id: () => idRef.current,
  };
}

// ---- the active account, for screens that only show it ----------------------

export interface ActiveAccountView {
  ready: boolean;
  address?: string;
  label?: string;
  keyType?: 'mldsa65' | 'hash-ladder';
  securityMode?: string;
  deployed?: boolean;
  chainName?: string;
  chainId?: number;
}

/**
 * The active account as the snapshot publishes it; while no snapshot can be
 * opened, the stored profile preview and registry entry (both real, read-only
 * records) still give its address, label and key type.
 */
export function useActiveAccountView(): ActiveAccountView & { handle: AccountSnapshotHandle } {
  const handle = useAccountSnapshot();
  const stored = useCoreValue(
    async () => {
      const chainId = await core.configuredChainId();
      const [boot, active] = await Promise.all([
        core.getWalletBootState(chainId),
        core.getActiveAccount().catch(() => null),
      ]);
      const chain = await core.getChainDefinition(boot.chainId).catch(() => null);
      return { boot, active, chainName: chain?.name };
    },
    [],
    { reloadOnWalletChange: true },
  );
  const s = handle.snapshot;
  if (s && s.status !== 'loading') {
    return {
      handle,
      ready: s.accountReady,
      address: s.activeAddress,
      label: s.account.label,
      keyType: s.keyType,
      securityMode: s.account.security.mode,
      deployed: s.account.deployed,
      chainName: s.chainName,
      chainId: s.chainId ?? s.account.chainId,
    };
  }
  if (handle.error && stored.value?.boot.preview) {
    const { boot, active, chainName } = stored.value;
    return {
      handle,
      ready: true,
      address: boot.preview!.accountAddress,
      label: active?.label,
      keyType: boot.preview!.keyType === 'hash-ladder' ? 'hash-ladder' : 'mldsa65',
      chainName,
      chainId: boot.chainId,
    };
  }
  return { handle, ready: false, chainName: stored.value?.chainName, chainId: stored.value?.boot.chainId };
}
