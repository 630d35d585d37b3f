// The snapshot fields the send flow reads beyond the shared type.
import type { AccountSnapshot } from '../../bridge/hooks';

export type SendSnapshot = AccountSnapshot & {
  balanceWei?: string;
  pqTxStatus?: 'idle' | 'requesting' | 'success' | 'error';
  pqTxError?: string;
  indexerUrl?: string;
  activity?: { id?: string; type?: string; to?: string }[];
  pqAccount?: { nonce?: string; nativeTransactionNonce?: string };
  hashLadderStatus?: { signaturesLeft?: number };
};

/** Ready, unlocked, watch-only and hash-ladder, as the send screens read them. */
export function accountFlags(s: SendSnapshot | undefined) {
  return {
    ready: !!s && s.accountReady && s.status === 'live',
    unlocked: s?.walletStatus === 'unlocked',
    watchOnly: s?.walletStatus === 'watch-only' || !!s?.isWatchOnly,
    hashLadder: s?.keyType === 'hash-ladder',
  };
}
