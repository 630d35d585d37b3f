import { describe, expect, it, vi } from 'vitest';

vi.mock('../router', () => ({ navigate: () => {}, currentLocation: () => ({ pathname: '/' }) }));

const { createAutoLockFollower, createAutoLockWatcher } = await import('./autoLock');

function watcher(timeout: number, boot = 'unlocked') {
  let now = 1_000_000;
  const locked: string[] = [];
  const handle = createAutoLockWatcher({
    now: () => now,
    timeoutMinutes: async () => timeout,
    bootStatus: async () => boot,
    lock: async () => locked.push('lock'),
    showUnlock: () => locked.push('unlock'),
  });
  return {
    handle,
    locked,
    advance: (ms: number) => {
      now += ms;
    },
  };
}

describe('auto-lock watcher', () => {
  it.each([
    { timeout: 5, away: 5 * 60_000 - 1000, boot: 'unlocked', result: 'stay' },
    { timeout: 5, away: 5 * 60_000, boot: 'unlocked', result: 'locked' },
    { timeout: 1, away: 61_000, boot: 'read-only-ready', result: 'locked' },
    { timeout: 1, away: 61_000, boot: 'migrate-required', result: 'locked' },
    { timeout: 1, away: 61_000, boot: 'no-wallet', result: 'stay' },
    { timeout: 0, away: 24 * 3600_000, boot: 'unlocked', result: 'stay' },
  ])('timeout $timeout min, away $away ms, $boot: $result', async ({ timeout, away, boot, result }) => {
    const w = watcher(timeout, boot);
    expect(await w.handle('background')).toBe('away');
    w.advance(away);
    expect(await w.handle('active')).toBe(result);
    expect(w.locked).toEqual(result === 'locked' ? ['lock', 'unlock'] : []);
  });

  it('counts from the first report of an absence and forgets it on return', async () => {
    const w = watcher(1);
    await w.handle('inactive');
    w.advance(40_000);
    await w.handle('background'); // a minimise after the focus loss
    w.advance(30_000);
    expect(await w.handle('active')).toBe('locked');
    // Nothing held any more: staying visible never locks.
    w.advance(10 * 60_000);
    expect(await w.handle('active')).toBe('stay');
  });
});

describe('following a lock the core made by itself', () => {
  it.each([
    { boot: 'read-only-ready', result: 'locked' },
    { boot: 'migrate-required', result: 'locked' },
    { boot: 'unlocked', result: 'stay' }, // unlocked again before the event arrived
    { boot: 'no-wallet', result: 'stay' },
    { boot: 'error', result: 'stay' },
  ])('boot state $boot → $result', async ({ boot, result }) => {
    const shown: string[] = [];
    const follow = createAutoLockFollower({
      bootStatus: async () => boot,
      showUnlock: () => shown.push('unlock'),
    });
    expect(await follow()).toBe(result);
    expect(shown).toEqual(result === 'locked' ? ['unlock'] : []);
  });
});
