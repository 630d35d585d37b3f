import { beforeAll, describe, expect, it } from 'vitest';

import { estimateStrength } from './passcodeStrength';

describe('passcode strength hint', () => {
  // The first estimate loads the word lists (most of a megabyte); on a busy
  // machine that alone outlasts one test's time limit, so it happens here.
  beforeAll(async () => {
    await estimateStrength('warm up the dictionaries');
  }, 120_000);

  it.each([
    // Common passwords and keyboard runs read weak even at the length limit.
    { passcode: 'password', weakest: true },
    { passcode: 'qwertyuiop', weakest: true },
    { passcode: '12345678', weakest: true },
    // A long passphrase of unrelated words reads strong.
    { passcode: 'violet tugboat 42 marmalade', weakest: false },
  ])('$passcode', async ({ passcode, weakest }) => {
    const hint = await estimateStrength(passcode);
    expect(hint).toBeDefined();
    if (weakest) {
      expect(hint!.score).toBeLessThanOrEqual(1);
      expect(['Very weak', 'Weak']).toContain(hint!.label);
    } else {
      expect(hint!.score).toBeGreaterThanOrEqual(3);
    }
  });

  it('gives nothing for an empty field', async () => {
    expect(await estimateStrength('')).toBeUndefined();
  });

  it('passes the estimator warning on', async () => {
    expect((await estimateStrength('password'))!.warning).toBe('This is a heavily used password.');
  });
});
