import { describe, expect, it } from 'vitest';

import { retryText, secondsLeft } from './unlockWait';

describe('unlock wait countdown', () => {
  it.each([
    { acceptAt: 10_000, now: 10_000, seconds: 0 },
    { acceptAt: 10_000, now: 12_000, seconds: 0 },
    // Never reads as over before the core accepts again.
    { acceptAt: 10_000, now: 9_999, seconds: 1 },
    { acceptAt: 10_000, now: 9_000, seconds: 1 },
    { acceptAt: 10_000, now: 8_999, seconds: 2 },
    { acceptAt: 40_000, now: 10_000, seconds: 30 },
  ])('$acceptAt at $now', ({ acceptAt, now, seconds }) => {
    expect(secondsLeft(acceptAt, now)).toBe(seconds);
  });

  it('reads naturally for one and for more seconds', () => {
    expect(retryText(1)).toBe('Try again in 1 second.');
    expect(retryText(4)).toBe('Try again in 4 seconds.');
  });
});
