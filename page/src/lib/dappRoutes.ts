// The review route of a dapp request announcement. The route carries only
// the request id: the screen reads everything else from the core.
import type { DappRequestEvent } from '../bridge/dapp';

/** The review route of a request announcement, or nothing for a malformed one. */
export function reviewPathFor(event: DappRequestEvent | undefined): string | undefined {
  if (!event || typeof event.id !== 'string' || typeof event.route !== 'string') return undefined;
  if (!event.route.startsWith('/') || event.route.startsWith('//')) return undefined;
  return `${event.route}?requestId=${encodeURIComponent(event.id)}`;
}
