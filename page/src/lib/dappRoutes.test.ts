import { describe, expect, it } from 'vitest';

import { reviewPathFor } from './dappRoutes';

describe('reviewPathFor', () => {
  it('carries only the request id', () => {
    expect(reviewPathFor({ id: 'req-1&x=2', kind: 'sign-message', route: '/message-signing-review' })).toBe(
      '/message-signing-review?requestId=req-1%26x%3D2',
    );
  });
  it('ignores announcements it cannot read', () => {
    expect(reviewPathFor(undefined)).toBeUndefined();
    expect(reviewPathFor({ id: 'x', kind: 'k', route: 'https://elsewhere' })).toBeUndefined();
    expect(reviewPathFor({ id: 'x', kind: 'k', route: '//elsewhere/x' })).toBeUndefined();
  });
});
