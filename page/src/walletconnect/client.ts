// The WalletConnect wallet client. It only carries messages: proposals and
// session requests go to the core, which decides (which namespaces to
// approve, what to answer, what to refuse), and the core's answer goes back
// to the peer. The client library is loaded in its own chunk the first time
// it is needed; its records live in the local store (./storage.ts).
import type { IWalletKit } from '@reown/walletkit';
import { useCallback, useEffect, useState } from 'preact/hooks';

import { invoke, listen } from '../bridge/client';
import { showAlert } from '../components/Alert';
import { registerBeforeWipe } from '../lib/wipe_hooks';
import { eip155ChainId, requestParams } from './requestShape';
import { CoreKeyValueStorage } from './storage';

export type WalletConnectStatusName = 'unconfigured' | 'idle' | 'initialising' | 'ready' | 'error';

export interface WalletConnectStatus {
  status: WalletConnectStatusName;
  error?: string;
}

export interface WalletConnectSessionSummary {
  topic: string;
  name: string;
  url: string;
  iconUrl?: string;
  accounts: string[];
  chainIds: string[];
  expiry: number | null;
  activeAccount: string | null;
  activeAccountApproved: boolean;
}

interface Reason {
  code: number;
  message: string;
}

interface WalletConnectConfig {
  configured: boolean;
  projectId: string | null;
  relayUrl: string;
  relayError?: string;
  metadata: { name: string; description: string; url: string; icons: string[]; redirect?: { native?: string } };
  errors: Record<'userRejected' | 'unsupportedChains' | 'unsupportedMethods' | 'userDisconnected' | 'sessionSettlementFailed', Reason>;
  noAccountMessage: string;
}

type ProposalDecision =
  | { outcome: 'pending'; requestId: string }
  | { outcome: 'reject'; reason: Reason }
  | { outcome: 'approve'; namespaces: Record<string, unknown> };

interface Announcement {
  chainId: number;
  address: string | null;
  chainChanged: boolean;
  accountsChanged: boolean;
}

interface ProviderAnswer {
  result?: unknown;
  error?: { code: number; message: string };
}

export const NOT_CONFIGURED_MESSAGE = 'WalletConnect is not configured in this build.';
const START_FAILED_MESSAGE = 'WalletConnect could not start.';
const APPROVE_FAILED_MESSAGE = 'Could not approve the WalletConnect session.';
const RELAY_LOST_TITLE = 'WalletConnect disconnected';
// A goodbye to a peer before the wipe waits this long at most.
const GOODBYE_TIMEOUT_MS = 3000;

// ---- State: one client per process ----

let configPromise: Promise<WalletConnectConfig> | undefined;
let config: WalletConnectConfig | undefined;
let client: IWalletKit | undefined;
// The storage of the current client, retired with it before the wipe.
let clientStorage: CoreKeyValueStorage | undefined;
let starting: Promise<IWalletKit | undefined> | undefined;
let status: WalletConnectStatusName = 'idle';
let lastError: string | undefined;
let stopWalletChange: (() => void) | undefined;
const listeners = new Set<() => void>();
// Clients dropped by the wipe: whatever they still receive is ignored.
const retired = new WeakSet<IWalletKit>();

function loadConfig(): Promise<WalletConnectConfig> {
  if (!configPromise) {
    configPromise = invoke<WalletConnectConfig>('walletconnect_config').then(
      (loaded) => {
        config = loaded;
        if (!loaded.configured) status = 'unconfigured';
        return loaded;
      },
      (error: unknown) => {
        configPromise = undefined;
        throw error;
      },
    );
  }
  return configPromise;
}

function messageOf(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text.trim() || fallback;
}

function notify() {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // One failing listener does not stop the others.
    }
  }
}

function setStatus(next: WalletConnectStatusName, error?: string) {
  status = next;
  lastError = error;
  notify();
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out')), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// ---- Public interface ----

export async function walletConnectProjectId(): Promise<string | undefined> {
  return (await loadConfig()).projectId ?? undefined;
}

export async function isWalletConnectConfigured(): Promise<boolean> {
  return (await loadConfig()).configured;
}

/** {status, error} once the configuration is known; "unconfigured" without a project id. */
export function walletConnectStatus(): WalletConnectStatus {
  if (config && !config.configured) return { status: 'unconfigured' };
  return { status, error: lastError };
}

export function onWalletConnectChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function isWalletConnectUri(text: string): Promise<boolean> {
  return invoke<boolean>('is_walletconnect_uri', { text });
}

export function walletConnectChainNames(chainIds: Array<number | string>): Promise<string> {
  return invoke<string>('walletconnect_chain_names', { chainIds });
}

/** Starts the client once; concurrent calls share one start. Nothing when unconfigured or failed. */
export function initWalletConnect(): Promise<IWalletKit | undefined> {
  if (client) return Promise.resolve(client);
  if (!starting) starting = start();
  return starting;
}

async function start(): Promise<IWalletKit | undefined> {
  let loaded: WalletConnectConfig;
  try {
    loaded = await loadConfig();
  } catch (error) {
    starting = undefined;
    setStatus('error', messageOf(error, START_FAILED_MESSAGE));
    return undefined;
  }
  if (!loaded.configured || !loaded.projectId) {
    starting = undefined;
    status = 'unconfigured';
    return undefined;
  }
  setStatus('initialising');
  try {
    if (loaded.relayError) throw new Error(loaded.relayError);
    const [{ Core }, { WalletKit }] = await Promise.all([import('@walletconnect/core'), import('@reown/walletkit')]);
    const storage = new CoreKeyValueStorage();
    const core = new Core({
      projectId: loaded.projectId,
      relayUrl: loaded.relayUrl,
      storage,
      telemetryEnabled: false,
    });
    const kit = await WalletKit.init({ core, metadata: loaded.metadata });
    const live = () => !retired.has(kit);
    kit.on('session_proposal', (proposal) => live() && void onProposal(kit, loaded, proposal));
    kit.on('session_request', (request) => live() && void onSessionRequest(kit, request));
    kit.on('session_delete', () => live() && notify());
    kit.on('proposal_expire', ({ id }) => live() && void onProposalExpire(id));
    core.relayer.on('relayer_disconnect', () => live() && void onRelayLost());
    stopWalletChange?.();
    stopWalletChange = listen('wallet-change', () => void onWalletChange(kit));
    await invoke('walletconnect_announce', { start: true }).catch(() => null);
    client = kit;
    clientStorage = storage;
    setStatus('ready');
    return kit;
  } catch (error) {
    starting = undefined;
    setStatus('error', messageOf(error, START_FAILED_MESSAGE));
    return undefined;
  }
}

/** Pairs with a wc: URI; the proposal that follows arrives through the subscription. */
export async function pairWalletConnect(uri: string): Promise<void> {
  const text = uri.trim();
  if (!(await isWalletConnectUri(text)))
    throw new Error('That is not a WalletConnect v2 URI (it should start with wc: and contain @2).');
  const kit = await initWalletConnect();
  if (!kit) throw new Error(lastError || NOT_CONFIGURED_MESSAGE);
  await kit.pair({ uri: text });
}

/** The active sessions' summaries; empty before the client exists or on any failure. */
export async function listWalletConnectSessions(): Promise<WalletConnectSessionSummary[]> {
  const kit = client;
  if (!kit) return [];
  try {
    const sessions = Object.values(kit.getActiveSessions()).map((session) => ({
      topic: session.topic,
      namespaces: session.namespaces,
      peer: { metadata: session.peer?.metadata },
      expiry: session.expiry,
    }));
    return await invoke<WalletConnectSessionSummary[]>('walletconnect_session_summaries', { sessions });
  } catch {
    return [];
  }
}

export async function disconnectWalletConnectSession(topic: string): Promise<void> {
  const kit = await initWalletConnect();
  if (!kit || !config) return;
  try {
    await kit.disconnectSession({ topic, reason: config.errors.userDisconnected });
  } finally {
    notify();
  }
}

/** At start-up: a wallet with stored sessions starts the client, so their requests are seen. */
export async function startWalletConnectIfSessions(): Promise<void> {
  try {
    const loaded = await loadConfig();
    if (!loaded.configured) return;
    if (await invoke<boolean>('walletconnect_has_sessions')) await initWalletConnect();
  } catch {
    // Start-up goes on without WalletConnect; the apps tab shows why.
  }
}

// ---- Rules carried out for the core ----

async function onProposal(kit: IWalletKit, loaded: WalletConnectConfig, proposal: { id: number; params: unknown }) {
  const { id, params } = proposal;
  const reject = (reason: Reason) => kit.rejectSession({ id, reason }).catch(() => {});
  try {
    const opened = await invoke<ProposalDecision>('walletconnect_open_proposal', { id, params });
    if (opened.outcome === 'reject') {
      await reject(opened.reason);
      return;
    }
    if (opened.outcome !== 'pending') return;
    const decided = await invoke<ProposalDecision>('walletconnect_await_proposal', { requestId: opened.requestId });
    if (decided.outcome !== 'approve') {
      await reject(decided.outcome === 'reject' ? decided.reason : loaded.errors.userRejected);
      return;
    }
    try {
      await kit.approveSession({ id, namespaces: decided.namespaces as never });
    } catch (error) {
      lastError = messageOf(error, APPROVE_FAILED_MESSAGE);
    }
  } catch {
    await reject(loaded.errors.userRejected);
  } finally {
    notify();
  }
}

async function onProposalExpire(id: number) {
  await invoke('walletconnect_expire_proposal', { id }).catch(() => false);
  notify();
}

interface SessionRequestEvent {
  id: number;
  topic: string;
  params: { chainId?: string; request: { method: string; params?: unknown } };
}

async function onSessionRequest(kit: IWalletKit, event: SessionRequestEvent) {
  const { id, topic, params } = event;
  let response: { id: number; jsonrpc: '2.0'; result?: unknown; error?: { code: number; message: string } };
  try {
    const session = kit.getActiveSessions()[topic];
    const meta = await invoke('walletconnect_peer_meta', { metadata: session?.peer?.metadata ?? {} });
    const answer = await invoke<ProviderAnswer>('handle_provider_request', {
      // As text: the core hashes typed data in the member order the dapp wrote.
      request: JSON.stringify({
        jsonrpc: '2.0',
        id,
        method: params.request.method,
        params: requestParams(params.request.params),
      }),
      meta,
      implicitlyConnected: true,
      requestedChainId: eip155ChainId(params.chainId) ?? null,
      // Without an active session nothing was approved: the core refuses all.
      sessionNamespaces: session?.namespaces ?? {},
    });
    response = answer.error
      ? { id, jsonrpc: '2.0', error: { code: answer.error.code, message: answer.error.message } }
      : { id, jsonrpc: '2.0', result: answer.result ?? null };
  } catch (error) {
    response = { id, jsonrpc: '2.0', error: { code: -32603, message: messageOf(error, 'Request failed.') } };
  }
  await kit.respondSessionRequest({ topic, response: response as never }).catch(() => {});
  notify();
}

interface SessionEvent {
  topic: string;
  name: string;
  data: unknown;
  chainId: string;
}

async function onWalletChange(kit: IWalletKit) {
  let announcement: (Announcement & { events: SessionEvent[] }) | null;
  try {
    const sessions = Object.values(kit.getActiveSessions()).map(({ topic, namespaces }) => ({ topic, namespaces }));
    announcement = await invoke('walletconnect_announce', { start: false, sessions });
  } catch {
    return;
  }
  if (!announcement || (!announcement.chainChanged && !announcement.accountsChanged)) return;
  // The core decides who hears what: a session learns of an account only
  // when the user approved that account for it; nothing widens a session.
  for (const { topic, name, data, chainId } of announcement.events) {
    await kit.emitSessionEvent({ topic, event: { name, data }, chainId }).catch(() => {});
  }
  notify();
}

/** The user's choice on the apps tab: the session may see the active account as well. */
export async function connectActiveAccountToSession(topic: string): Promise<void> {
  const kit = client;
  if (!kit) return;
  const session = kit.getActiveSessions()[topic];
  if (!session) return;
  const widened = await invoke<{ address: string; namespaces: Record<string, unknown> | null } | null>(
    'walletconnect_session_with_active_account',
    { namespaces: session.namespaces },
  );
  try {
    if (!widened?.namespaces) return;
    await kit.updateSession({ topic, namespaces: widened.namespaces as never });
    const chainId = Object.values(widened.namespaces)
      .flatMap((ns) => ((ns as { chains?: string[] }).chains ?? []))[0];
    if (chainId)
      await kit
        .emitSessionEvent({ topic, event: { name: 'accountsChanged', data: [widened.address] }, chainId })
        .catch(() => {});
  } finally {
    notify();
  }
}

// The relay connection dropped: an open request could never be answered, so
// the core refuses each one (nothing is signed) and the user is told.
async function onRelayLost() {
  const count = await invoke<number>('reject_walletconnect_requests').catch(() => 0);
  if (count > 0) {
    showAlert(
      RELAY_LOST_TITLE,
      'The connection to the WalletConnect relay was lost. The open request was cancelled and nothing was signed.',
    );
  }
  notify();
}

// Before the wallet wipes its stores: say goodbye to every peer we can
// reach, then drop the client so nothing it holds is written back.
registerBeforeWipe(async () => {
  const kit = client;
  client = undefined;
  starting = undefined;
  stopWalletChange?.();
  stopWalletChange = undefined;
  if (kit && config) {
    const reason = config.errors.userDisconnected;
    await Promise.all(
      Object.values(kit.getActiveSessions()).map((session) =>
        withTimeout(kit.disconnectSession({ topic: session.topic, reason }), GOODBYE_TIMEOUT_MS).catch(() => {}),
      ),
    );
    retired.add(kit);
    // Destroyed before the stores are wiped: its storage writes nothing more,
    // its timers stop, its relay connection closes.
    clientStorage?.retire();
    clientStorage = undefined;
    kit.core.heartbeat?.stop?.();
    await kit.core.relayer.transportClose().catch(() => {});
  }
  // Requests of peers that were just told goodbye end as rejections.
  const open = await invoke<Array<{ id: string; meta: { source: string } }>>('list_dapp_requests').catch(() => []);
  for (const request of open) {
    if (request.meta?.source === 'walletconnect') await invoke('reject_dapp_request', { requestId: request.id }).catch(() => {});
  }
  setStatus(config && !config.configured ? 'unconfigured' : 'idle');
});

// ---- For screens ----

export interface WalletConnectView {
  configured: boolean;
  status: WalletConnectStatusName;
  error?: string;
  sessions: WalletConnectSessionSummary[];
  refresh: () => void;
}

/** The client's state for a screen; starts the client on first use when `start` is set. */
export function useWalletConnect(startClient = true): WalletConnectView {
  const [view, setView] = useState<Omit<WalletConnectView, 'refresh'>>({
    configured: config?.configured ?? false,
    status: walletConnectStatus().status,
    error: walletConnectStatus().error,
    sessions: [],
  });
  const [generation, setGeneration] = useState(0);
  const refresh = useCallback(() => setGeneration((n) => n + 1), []);

  useEffect(() => onWalletConnectChange(refresh), [refresh]);

  useEffect(() => {
    let live = true;
    void (async () => {
      let configured = false;
      try {
        configured = (await loadConfig()).configured;
      } catch {
        configured = false;
      }
      const sessions = await listWalletConnectSessions();
      const current = walletConnectStatus();
      if (live) setView({ configured, status: current.status, error: current.error, sessions });
    })();
    return () => {
      live = false;
    };
  }, [generation]);

  useEffect(() => {
    if (!startClient) return;
    void loadConfig()
      .then((loaded) => (loaded.configured ? initWalletConnect() : undefined))
      .catch(() => undefined);
  }, [startClient]);

  return { ...view, refresh };
}
