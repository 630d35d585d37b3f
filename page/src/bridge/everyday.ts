// Core commands and hooks of the everyday screens: accounts, activity,
// tokens, collectibles, contacts and the coin price. Shapes mirror the core's
// replies; the rules behind them live in the core.
import { useEffect, useRef, useState } from 'preact/hooks';

import type { ActivityEntry } from '../lib/activityPresentation';
import { invoke } from './client';
import type { AccountEntry } from './commands';
import { useWalletChange, type AccountSnapshot, type AccountSnapshotHandle } from './hooks';

export interface AccountRow extends AccountEntry {
  order?: number;
  resolvedAddress: string | null;
  keyType: 'mldsa65' | 'hash-ladder';
}

export interface PendingEntry {
  hash: string;
  chainId: number;
  accountAddress: string;
  kind: 'transfer' | 'speed-up' | 'cancel';
  title: string;
  nativeTransactionNonce: string;
  submittedAt: string;
  timestamp?: string;
  state: 'pending' | 'success' | 'failed' | 'dropped' | 'replaced';
  replaces?: string;
}

/** The snapshot fields the everyday screens read besides the shared ones. */
export interface EverydaySnapshot extends AccountSnapshot {
  activity: ActivityEntry[];
  pending: PendingEntry[];
  balanceWei?: string;
  indexerUrl?: string;
  hashLadderStatus?: { signaturesLeft?: number };
}

export interface TrackedToken {
  address: string;
  name: string;
  symbol: string;
  decimals: number;
  chainId: number;
  source: 'discovered' | 'custom';
  hidden: boolean;
  addedAt: string;
  /** The core's verdict: its name or symbol reads as the network's own coin. */
  impostor?: boolean;
  balance?: string;
  error?: string;
}

export interface TokenBalances {
  status: 'idle' | 'loading' | 'ready' | 'error';
  tokens: TrackedToken[];
  visible: TrackedToken[];
  error: string | null;
}

export interface TrackedCollection {
  address: string;
  standard: 'erc721' | 'erc1155';
  name: string;
  symbol: string;
  chainId: number;
  source: string;
}

export interface OwnedCollectible {
  collection: string;
  standard: 'erc721' | 'erc1155';
  tokenId: string;
  amount: string;
  name: string;
  description?: string;
  image?: string;
  tokenUri?: string;
}

export interface CollectibleDetail {
  collection: TrackedCollection | null;
  tokenUri: string | null;
  metadata: {
    name?: string;
    description?: string;
    image?: string;
    attributes?: { trait_type?: unknown; value?: unknown }[];
  } | null;
}

export interface Contact {
  id: string;
  label: string;
  address: string;
  createdAt: number;
}

export interface PriceQuote {
  usd: number;
  change24h?: number;
  readAt: number;
}

interface Endpoints {
  chainId: number;
  rpcUrl?: string;
  indexerUrl?: string;
}

export const everyday = {
  listAccountRows: () => invoke<AccountRow[]>('list_accounts', { includeHidden: true, resolve: true }),
  setActiveAccount: (id: string, chainId?: number) => invoke<AccountEntry>('set_active_account', { id, chainId }),
  renameAccount: (id: string, label: string) => invoke<null>('rename_account', { id, label }),
  moveAccount: (id: string, delta: number) => invoke<null>('move_account', { id, delta }),
  setAccountHidden: (id: string, hidden: boolean) => invoke<null>('set_account_hidden', { id, hidden }),
  removeAccount: (id: string) => invoke<null>('remove_account', { id }),
  formatSignaturesLeft: (signaturesLeft?: number) =>
    invoke<string>('format_signatures_left', signaturesLeft === undefined ? {} : { status: { signaturesLeft } }),

  loadTokenBalances: (e: Endpoints & { address?: string }) =>
    invoke<TokenBalances>('load_token_balances', { ...e }),
  addCustomToken: (e: Endpoints, address: string) =>
    invoke<TrackedToken>('add_custom_token', { chainId: e.chainId, rpcUrl: e.rpcUrl, address }),
  setTokenHidden: (chainId: number, address: string, hidden: boolean) =>
    invoke<null>('set_token_hidden', { chainId, address, hidden }),
  removeTrackedToken: (chainId: number, address: string) =>
    invoke<null>('remove_tracked_token', { chainId, address }),
  formatTokenUnits: (value: string, decimals: number) =>
    invoke<string>('format_token_units', { amount: value, decimals, maximumFractionDigits: 6 }),
  /** A balance for a list row: huge airdropped amounts are abbreviated by the core. */
  formatTokenBalance: (value: string, decimals: number) =>
    invoke<string>('format_token_balance', { amount: value, decimals }),
  explorerAddressUrl: (address: string, chainId: number) =>
    invoke<string>('explorer_address_url', { address, chainId }),
  explorerTxUrl: (hash: string, chainId: number) => invoke<string>('explorer_tx_url', { hash, chainId }),

  loadCollectibles: (e: Endpoints, owner: string) =>
    invoke<{ collections: TrackedCollection[]; items: OwnedCollectible[] }>('load_collectibles', { ...e, owner }),
  addCollection: (e: Endpoints, address: string) =>
    invoke<TrackedCollection>('add_collection', { chainId: e.chainId, rpcUrl: e.rpcUrl, address }),
  removeCollection: (chainId: number, address: string) => invoke<null>('remove_collection', { chainId, address }),
  readCollectibleDetail: (e: Endpoints, collection: string, tokenId: string, standard: string) =>
    invoke<CollectibleDetail>('read_collectible_detail', { chainId: e.chainId, rpcUrl: e.rpcUrl, collection, tokenId, standard }),
  readCollectibleImage: (uri: string) => invoke<string | null>('read_collectible_image', { uri }),
  isValidAddress: (address: string) => invoke<boolean>('is_valid_evm_address', { text: address }),

  listContacts: () => invoke<Contact[]>('list_contacts'),
  addContact: (label: string, address: string) => invoke<Contact>('add_contact', { label, address }),
  removeContact: (id: string) => invoke<{ removed: boolean }>('remove_contact', { id }),
  exportContacts: () => invoke<string>('export_contacts'),
  importContacts: (text: string) => invoke<{ added: number }>('import_contacts', { text }),
  detectPoisoning: (address: string) => invoke<Contact | null>('detect_poisoning', { address }),
  openTextFile: (title: string) =>
    invoke<{ fileName: string; text: string } | null>('open_text_file', { title, json: true }),

  fetchTlxPrice: (chainId: number) => invoke<PriceQuote | null>('fetch_tlx_price', { chainId }),
};

/** The snapshot with the everyday fields typed. */
export function everydaySnapshot(handle: AccountSnapshotHandle): EverydaySnapshot | undefined {
  return handle.snapshot as EverydaySnapshot | undefined;
}

/**
 * The token list for an account (`useTokenBalances`): reloads when its inputs
 * change, on `refresh` and on every wallet change; a load overtaken by a
 * newer one publishes nothing.
 */
export function useTokenBalances(args: {
  chainId?: number;
  rpcUrl?: string;
  indexerUrl?: string;
  address?: string;
  enabled?: boolean;
}): TokenBalances & { refresh: () => void } {
  const [state, setState] = useState<TokenBalances>({ status: 'idle', tokens: [], visible: [], error: null });
  const [tick, setTick] = useState(0);
  const generation = useRef(0);
  const enabled = args.enabled ?? true;
  useWalletChange(() => setTick((t) => t + 1));
  useEffect(() => {
    const mine = ++generation.current;
    if (!enabled || !args.address || args.chainId === undefined) {
      setState({ status: 'idle', tokens: [], visible: [], error: null });
      return;
    }
    setState((s) => ({ ...s, status: 'loading' }));
    everyday
      .loadTokenBalances({ chainId: args.chainId, rpcUrl: args.rpcUrl, indexerUrl: args.indexerUrl, address: args.address })
      .then(
        (answer) => mine === generation.current && setState(answer),
        (error: Error) =>
          mine === generation.current &&
          setState((s) => ({ ...s, status: 'error', error: error.message || 'Token balances unavailable' })),
      );
  }, [args.chainId, args.rpcUrl, args.indexerUrl, args.address, enabled, tick]);
  return { ...state, refresh: () => setTick((t) => t + 1) };
}

/** The token list of the snapshot's account, once the snapshot has loaded it. */
export function useSnapshotTokenBalances(s: EverydaySnapshot | undefined) {
  const ready = s && s.status !== 'loading' && s.accountReady ? s : undefined;
  return useTokenBalances({
    chainId: s?.chainId,
    rpcUrl: s?.rpcUrl,
    indexerUrl: s?.indexerUrl,
    address: ready?.activeAddress,
  });
}

/** The TLX price on the main network: at once, then every 60 s while shown; nothing elsewhere. */
export function useTlxPrice(chainId: number | undefined): PriceQuote | undefined {
  const [quote, setQuote] = useState<PriceQuote>();
  useEffect(() => {
    setQuote(undefined);
    if (chainId === undefined) return;
    let live = true;
    const read = () =>
      everyday.fetchTlxPrice(chainId).then(
        (q) => live && setQuote(q ?? undefined),
        () => {},
      );
    void read();
    const timer = setInterval(() => void read(), 60_000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [chainId]);
  return quote;
}

/** Formatted token balances keyed by address ("—" for a failed read). */
export function useTokenAmounts(tokens: readonly TrackedToken[]): Record<string, string> {
  const [amounts, setAmounts] = useState<Record<string, string>>({});
  const key = tokens.map((t) => `${t.address}:${t.balance ?? ''}:${t.error ?? ''}`).join('|');
  useEffect(() => {
    let live = true;
    Promise.all(
      tokens.map(async (t) => {
        if (t.error || t.balance === undefined) return [t.address, '—'] as const;
        try {
          return [t.address, await everyday.formatTokenBalance(t.balance, t.decimals)] as const;
        } catch {
          return [t.address, '—'] as const;
        }
      }),
    ).then((pairs) => live && setAmounts(Object.fromEntries(pairs)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return amounts;
}
