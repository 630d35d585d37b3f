// The page's only way to reach the wallet core: the command bridge the desktop
// host injects as `window.__TALOXEN__`. Commands and their rules live in the
// core; this module only carries calls and events across.

/** What the host hands a listener for each event. */
export interface HostEvent {
  event: string;
  payload: unknown;
}

/** The object the host installs in the page before any script runs. */
export interface HostBridge {
  /** Runs a core or host command; rejects with the command's error text (a plain string). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a core event; the returned function unsubscribes. */
  listen(event: string, handler: (message: HostEvent) => void): () => void;
}

declare global {
  // eslint-disable-next-line no-var
  var __TALOXEN__: HostBridge | undefined;
}

export const BRIDGE_UNAVAILABLE_MESSAGE =
  "The host's command bridge is unavailable, so the desktop vault cannot be reached.";

/** True when the page runs inside the desktop host (the host marks its web view). */
export function hasHostBridge(): boolean {
  return '__TALOXEN_INTERNALS__' in globalThis;
}

function bridge(): HostBridge | undefined {
  const candidate = globalThis.__TALOXEN__;
  return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

/** The host rejects with plain strings; screens expect Error objects. */
function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  return new Error(String(reason));
}

/**
 * Calls a command through the host bridge. Resolves with the command's JSON
 * result; rejects with an Error whose message is the command's error text.
 * Without a host there is no other way to reach the core, so the call fails.
 */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = bridge();
  if (!host) throw new Error(BRIDGE_UNAVAILABLE_MESSAGE);
  try {
    // Awaited inside the try so that a synchronous throw (for example
    // arguments that cannot be serialised) and a rejection are treated alike.
    return (await host.invoke(command, args)) as T;
  } catch (reason) {
    throw toError(reason);
  }
}

/**
 * Subscribes to an event the core publishes (for example a wallet change);
 * the handler receives the event's payload. Returns the unsubscribe function.
 * Without a host no event can ever arrive, so the subscription is empty.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const host = bridge();
  if (!host || typeof host.listen !== 'function') return () => {};
  return host.listen(event, (message) => handler(message.payload as T));
}
