import { describe, expect, it } from 'vitest';

import { updateStatusText } from './updateCheck';

describe('updateStatusText', () => {
  it('names each state of the check', () => {
    const at = '2026-12-16T00:00:00.000Z';
    const cases: [Parameters<typeof updateStatusText>[0], string][] = [
      [{ state: 'checking' }, 'Checking the signed release manifest…'],
      [{ state: 'error', message: 'release manifest: HTTP 503', checkedAt: at }, 'Could not be checked (release manifest: HTTP 503)'],
      [
        { state: 'ok', checkedAt: at, result: { current: '0.5.1', latest: '0.6.0', updateAvailable: true } },
        'Update available: 0.6.0 (installed 0.5.1)',
      ],
      [{ state: 'ok', checkedAt: at, result: { current: '0.5.1', latest: '0.5.1', updateAvailable: false } }, 'Up to date (0.5.1)'],
    ];
    for (const [check, text] of cases) expect(updateStatusText(check)).toBe(text);
  });
});
