import { describe, expect, it } from 'vitest';

import { nextRadioIndex } from './radioGroup';

describe('radio group arrow keys', () => {
  it.each([
    { key: 'ArrowDown', current: 0, enabled: [true, true], next: 1 },
    { key: 'ArrowRight', current: 0, enabled: [true, true], next: 1 },
    { key: 'ArrowUp', current: 1, enabled: [true, true], next: 0 },
    // Wraps around at both ends.
    { key: 'ArrowDown', current: 2, enabled: [true, true, true], next: 0 },
    { key: 'ArrowLeft', current: 0, enabled: [true, true, true], next: 2 },
    // A disabled card (hash-based on a network without it) is skipped.
    { key: 'ArrowDown', current: 0, enabled: [true, false, true], next: 2 },
    { key: 'ArrowDown', current: 0, enabled: [true, false], next: undefined },
    // Other keys leave the choice alone.
    { key: 'Tab', current: 0, enabled: [true, true], next: undefined },
    { key: 'Enter', current: 0, enabled: [true, true], next: undefined },
  ])('$key from $current over $enabled', ({ key, current, enabled, next }) => {
    expect(nextRadioIndex(key, current, enabled)).toBe(next);
  });
});
