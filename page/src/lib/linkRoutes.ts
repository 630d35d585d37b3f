// Where a checked wallet link leads: the linked screen's path, and the
// screen the unlock screen may continue to.
import { resolveRoute } from '../routes';

export type WalletLink =
  | { kind: 'walletconnect'; uri: string }
  | {
      kind: 'payment';
      chainId: number;
      chainName: string;
      recipient: string;
      tokenAddress?: string;
      /** Native amount as decimal text. */
      amount?: string;
      /** Token amount in base units (the token knows its decimals). */
      amountUnits?: string;
    };

/** The screen a checked link opens, with what it asks for as query parameters. */
export function linkedPath(link: WalletLink): string {
  if (link.kind === 'walletconnect') {
    return `/walletconnect-pair?${new URLSearchParams({ uri: link.uri })}`;
  }
  const q = new URLSearchParams({ recipient: link.recipient, chainId: String(link.chainId), link: '1' });
  if (link.tokenAddress) {
    q.set('token', link.tokenAddress);
    if (link.amountUnits) q.set('amountUnits', link.amountUnits);
  } else if (link.amount) {
    q.set('amount', link.amount);
  }
  return `/send?${q}`;
}

/**
 * Where the unlock screen continues to: a path of one of the wallet's own
 * screens (never another origin, never the unlock screen again), else nothing.
 */
export function continueAfterUnlock(next: string | null): string | undefined {
  if (!next || !next.startsWith('/') || next.startsWith('//') || next.includes('\\')) return undefined;
  const path = next.split(/[?#]/, 1)[0]!;
  const resolved = resolveRoute(path);
  if (resolved.kind !== 'screen' || resolved.route.path === '/unlock' || resolved.route.path === '/') {
    return undefined;
  }
  return next;
}
