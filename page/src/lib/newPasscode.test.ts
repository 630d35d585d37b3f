import { describe, expect, it } from 'vitest';

import { newPasscodeState } from './newPasscode';

describe('new passcode fields', () => {
  it.each([
    { passcode: '', confirmation: '', state: { tooShort: false, blank: false, mismatch: false, acceptable: false } },
    { passcode: 'seven77', confirmation: 'seven77', state: { tooShort: true, blank: false, mismatch: false, acceptable: false } },
    { passcode: 'eight888', confirmation: 'eight888', state: { tooShort: false, blank: false, mismatch: false, acceptable: true } },
    { passcode: 'eight888', confirmation: 'eight88', state: { tooShort: false, blank: false, mismatch: true, acceptable: false } },
    // Long enough but only spaces: refused however it is confirmed.
    { passcode: '        ', confirmation: '        ', state: { tooShort: false, blank: true, mismatch: false, acceptable: false } },
    { passcode: ' \t\u00a0\u3000    ', confirmation: ' \t\u00a0\u3000    ', state: { tooShort: false, blank: true, mismatch: false, acceptable: false } },
    // Spaces around other characters are fine.
    { passcode: '  a     ', confirmation: '  a     ', state: { tooShort: false, blank: false, mismatch: false, acceptable: true } },
    // Length counts UTF-16 units, as the core does: four emoji are eight.
    { passcode: '🔑🔑🔑🔑', confirmation: '🔑🔑🔑🔑', state: { tooShort: false, blank: false, mismatch: false, acceptable: true } },
  ])('$passcode / $confirmation', ({ passcode, confirmation, state }) => {
    expect(newPasscodeState(passcode, confirmation, 8)).toEqual(state);
  });
});
