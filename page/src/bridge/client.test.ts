import { afterEach, describe, expect, it } from 'vitest';

import {
  BRIDGE_UNAVAILABLE_MESSAGE,
  type HostBridge,
  type HostEvent,
  hasHostBridge,
  invoke,
  listen,
} from './client';

// The host's injected object is the boundary; these stand-ins behave as it is
// documented to: resolve with JSON, reject with a plain string, or throw at
// once when the arguments cannot be serialised.
function installBridge(bridge: Partial<HostBridge>) {
  globalThis.__TALOXEN__ = bridge as HostBridge;
}

afterEach(() => {
  delete globalThis.__TALOXEN__;
  delete (globalThis as Record<string, unknown>).__TALOXEN_INTERNALS__;
});

describe('invoke', () => {
  it('passes the command and arguments and resolves with the result', async () => {
    const calls: unknown[] = [];
    installBridge({
      invoke: async (command, args) => {
        calls.push([command, args]);
        return 5;
      },
    });
    await expect(invoke<number>('get_wallet_lock_timeout_minutes', {})).resolves.toBe(5);
    expect(calls).toEqual([['get_wallet_lock_timeout_minutes', {}]]);
  });

  it.each([
    ['a rejected plain string', () => Promise.reject('Data is not UTF-8 encoded'), 'Data is not UTF-8 encoded'],
    [
      'a synchronous throw',
      () => {
        throw new TypeError('Do not know how to serialize a BigInt');
      },
      'Do not know how to serialize a BigInt',
    ],
    ['a rejected Error', () => Promise.reject(new Error('boom')), 'boom'],
    ['a rejected non-string value', () => Promise.reject(42), '42'],
  ])('turns %s into an Error with that message', async (_name, hostInvoke, message) => {
    installBridge({ invoke: hostInvoke as HostBridge['invoke'] });
    const failure = await invoke('vault_get', { key: 'a' }).then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
  });

  it.each([
    ['no bridge object', undefined],
    ['a bridge object without invoke', {}],
  ])('fails with the unavailable message when there is %s', async (_name, bridge) => {
    if (bridge) installBridge(bridge);
    await expect(invoke('get_wallet_lock_timeout_minutes', {})).rejects.toThrow(BRIDGE_UNAVAILABLE_MESSAGE);
  });
});

describe('listen', () => {
  it('subscribes through the host, hands the handler the payload and returns the unsubscribe', () => {
    const handlers: Array<(message: HostEvent) => void> = [];
    let unsubscribed = 0;
    installBridge({
      invoke: async () => null,
      listen: (_event, handler) => {
        handlers.push(handler);
        return () => unsubscribed++;
      },
    });
    const seen: unknown[] = [];
    const stop = listen('wallet-change', (payload) => seen.push(payload));
    handlers.forEach((h) => h({ event: 'wallet-change', payload: { reason: 'test' } }));
    stop();
    expect(seen).toEqual([{ reason: 'test' }]);
    expect(unsubscribed).toBe(1);
  });

  it('is an empty subscription without a host', () => {
    expect(() => listen('wallet-change', () => {})()).not.toThrow();
  });
});

describe('hasHostBridge', () => {
  it('follows the marker the host installs', () => {
    expect(hasHostBridge()).toBe(false);
    (globalThis as Record<string, unknown>).__TALOXEN_INTERNALS__ = {};
    expect(hasHostBridge()).toBe(true);
  });
});
