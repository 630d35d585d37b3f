import { describe, expect, it } from 'vitest';

import { relativeTime } from './relativeTime';

describe('relativeTime', () => {
  const now = Date.parse('2025-06-01T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  it.each([
    ['unreadable', 'not a time', ''],
    ['seconds ago', ago(20_000), 'just now'],
    ['in the future', ago(-5 * MIN), 'just now'],
    ['minutes', ago(12 * MIN), '12 min ago'],
    ['90 minutes rounds to 2 hours', ago(90 * MIN), '2 h ago'],
    ['47.4 hours stays in hours', ago(47.4 * HOUR), '47 h ago'],
    ['47.6 hours turns to days', ago(47.6 * HOUR), '2 d ago'],
  ])('%s', (_name, iso, expected) => {
    expect(relativeTime(iso, now)).toBe(expected);
  });
});
