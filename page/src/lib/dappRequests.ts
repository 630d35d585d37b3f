// Opens the review screen of each dapp request the core announces. The route
// carries only the request id: the screen reads everything else from the core.
import { listen } from '../bridge/client';
import type { DappRequestEvent } from '../bridge/dapp';
import { navigate } from '../router';

/** The review route of a request announcement, or nothing for a malformed one. */
export function reviewPathFor(event: DappRequestEvent | undefined): string | undefined {
  if (!event || typeof event.id !== 'string' || typeof event.route !== 'string') return undefined;
  if (!event.route.startsWith('/')) return undefined;
  return `${event.route}?requestId=${encodeURIComponent(event.id)}`;
}

export function installDappRequestRouter(): () => void {
  return listen<DappRequestEvent>('dapp-request', (event) => {
    const path = reviewPathFor(event);
    if (path) navigate(path);
  });
}
