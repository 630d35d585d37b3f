// The review route of a dapp request announcement. The route carries only
// the request id: the screen reads everything else from the core.
import type { DappRequestEvent } from '../bridge/dapp';

/** The review route of a request announcement, or nothing for a malformed one. */
export function reviewPathFor(event: DappRequestEvent | undefined): string | undefined {
  if (!event || typeof event.id !== 'string' || typeof event.route !== 'string') return undefined;
  if (!event.route.startsWith('/') || event.route.startsWith('//')) return undefined;
  return `${event.route}?requestId=${encodeURIComponent(event.id)}`;
}

const REVIEW_ROUTES = ['/dapp-connection', '/transaction-review', '/message-signing-review'];

/** The request id of the review on screen, if the location is a review screen. */
export function reviewOnScreen(pathname: string, params: URLSearchParams): string | undefined {
  if (!REVIEW_ROUTES.includes(pathname)) return undefined;
  return params.get('requestId') || undefined;
}

// Requests announced and not yet answered; only the latest few matter.
const OPEN_MEMORY = 64;

/**
 * The order in which review screens open. A request that arrives while the
 * review of another open request is on screen waits for it: opening the new
 * screen would leave the one under review, and leaving a review rejects its
 * request. A screen showing an answered or unknown request holds nothing back.
 */
export class DappReviewQueue {
  private waiting: DappRequestEvent[] = [];
  private open: string[] = [];

  /** A request arrived: the route to open now, or nothing while another review is on screen. */
  arrive(event: DappRequestEvent | undefined, onScreen: string | undefined): string | undefined {
    const path = reviewPathFor(event);
    if (!path || !event) return undefined;
    this.open.push(event.id);
    if (this.open.length > OPEN_MEMORY) this.open.shift();
    if (this.blocks(onScreen) && onScreen !== event.id) {
      this.waiting.push(event);
      return undefined;
    }
    return path;
  }

  /** A request was answered (here or elsewhere): it no longer waits, nor holds others back. */
  settle(id: string) {
    this.waiting = this.waiting.filter((event) => event.id !== id);
    this.open = this.open.filter((openId) => openId !== id);
  }

  /** The screen changed: the route of the next waiting review, once no open review is on screen. */
  next(onScreen: string | undefined): string | undefined {
    if (this.blocks(onScreen)) return undefined;
    const event = this.waiting.shift();
    return event ? reviewPathFor(event) : undefined;
  }

  get size(): number {
    return this.waiting.length;
  }

  private blocks(onScreen: string | undefined): boolean {
    return onScreen !== undefined && this.open.includes(onScreen);
  }
}
