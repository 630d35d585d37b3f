import { describe, expect, it } from 'vitest';

import { ScrollMemory } from './scrollMemory';

describe('ScrollMemory', () => {
  it.each([
    // [what happened before, arriving at, by, expected scroll]
    ['left /security at 900 for /settings', '/settings', 'push', 0],
    ['left /security at 900 for /settings', '/security', 'back', 900],
    ['left /security at 900 for /settings', '/security', 'push', 0],
    ['left /security at 900 for /settings', '/security', 'replace', 0],
    ['nothing', '/security', 'back', 0],
    ['nothing', '/security', 'initial', 0],
  ] as const)('%s, then arriving at %s by %s scrolls to %d', (before, url, action, expected) => {
    const memory = new ScrollMemory();
    if (before !== 'nothing') memory.leave('/security', 900);
    expect(memory.arrive(url, action)).toBe(expected);
  });

  it('forgets a place once it was returned to, and keeps only the newest places', () => {
    const memory = new ScrollMemory(2);
    memory.leave('/a', 10);
    memory.leave('/b', 20);
    memory.leave('/c', 30);
    expect(memory.arrive('/a', 'back')).toBe(0);
    expect(memory.arrive('/c', 'back')).toBe(30);
    expect(memory.arrive('/c', 'back')).toBe(0);
    expect(memory.arrive('/b', 'back')).toBe(20);
  });
});
