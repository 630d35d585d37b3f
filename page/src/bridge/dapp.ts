// Typed calls of the core's dapp commands. The review screens name a request
// only by its id; what is signed always comes from the request the core keeps.
import { invoke } from './client';

export type Severity = 'critical' | 'warning' | 'review' | 'info';

export interface DappRequestMeta {
  origin: string;
  name?: string;
  iconUrl?: string;
  source: 'browser' | 'walletconnect';
}

export interface SigningWarning {
  severity: Severity;
  title: string;
  detail: string;
}

export interface DecodedMessage {
  kind: 'text' | 'hex' | 'typed-data';
  display: string;
  raw: string;
  typedData?: {
    domain: Record<string, unknown>;
    primaryType?: string;
    message: unknown;
    types: Record<string, unknown>;
    prettyJson: string;
  };
  warnings: SigningWarning[];
  refusal?: string;
}

export interface SigningReview {
  open: boolean;
  message?: string;
  request?: {
    id: string;
    kind: 'sign-message' | 'sign-typed-data';
    meta: DappRequestMeta;
    method: string;
    account: string;
    chainId: number;
    createdAt: string;
  };
  chainName?: string;
  typedDataFamily?: boolean;
  decoded?: DecodedMessage;
  blocking?: SigningWarning[];
  critical?: boolean;
  accountLabel?: string;
  locked?: boolean;
}

export interface SignatureApproval {
  outcome: 'signed' | 'locked' | 'refused';
  message?: string;
  proof?: Record<string, unknown>;
}

export interface DappSession {
  origin: string;
  accounts: string[];
  chainId: number;
  connectedAt: string;
  lastUsedAt: string;
  name?: string;
  iconUrl?: string;
}

/** Published when a dapp request needs the user: the page opens `route`. */
export interface DappRequestEvent {
  id: string;
  kind: string;
  route: string;
}

/** An open dapp transaction request, as the core stores it. */
export interface DappTransactionReview {
  open: boolean;
  message?: string;
  request?: {
    id: string;
    meta: DappRequestMeta;
    transaction: { target: string; valueWei: string; data: string; from?: string; chainId: number; account: string };
    appName: string;
    createdAt: string;
  };
  review?: Record<string, unknown>;
  targetHasCode?: boolean | null;
}

export interface DappTransactionApproval {
  outcome: 'sent' | 'refused';
  message?: string;
  hash?: string;
  receipt?: Record<string, unknown>;
}

export const dapp = {
  signingReview: (requestId: string) => invoke<SigningReview>('get_dapp_signing_review', { requestId }),
  approveSignature: (requestId: string) => invoke<SignatureApproval>('approve_dapp_signature', { requestId }),
  /** The review model of a transaction request; the screen adds only what it measured. */
  transactionReview: (requestId: string, measured: Record<string, unknown> = {}) =>
    invoke<DappTransactionReview>('get_dapp_transaction_review', { ...measured, requestId }),
  /**
   * The send flow's kept review of a transaction request, built by the core
   * from the stored transaction; `{open: false, message}` once it is closed.
   */
  openTransactionReview: <T>(requestId: string, snapshotId: string) =>
    invoke<(T & { open: true }) | { open: false; message: string }>('open_dapp_transaction_review', {
      requestId,
      snapshotId,
    }),
  /** Confirms that review once, after the core re-checks the request, account and chain. */
  confirmTransactionReview: (args: {
    requestId: string;
    reviewId: string;
    snapshotId: string;
    fee: string;
    customGwei: string;
    acknowledged: boolean;
  }) => invoke<DappTransactionApproval>('confirm_dapp_transaction_review', args),
  reject: (requestId: string) => invoke<{ rejected: boolean }>('reject_dapp_request', { requestId }),
  publishContext: (snapshotId: string) => invoke<null>('publish_dapp_wallet_context', { snapshotId }),
  clearContext: (snapshotId: string) => invoke<null>('clear_dapp_wallet_context', { snapshotId }),
  listSessions: () => invoke<DappSession[]>('list_dapp_sessions'),
  removeSession: (origin: string) => invoke<null>('remove_dapp_session', { origin }),
};
