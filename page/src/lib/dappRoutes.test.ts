import { describe, expect, it } from 'vitest';

import { DappReviewQueue, reviewOnScreen, reviewPathFor } from './dappRoutes';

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

describe('DappReviewQueue', () => {
  const event = (id: string) => ({ id, kind: 'sign-message', route: '/message-signing-review' });
  const path = (id: string) => `/message-signing-review?requestId=${id}`;

  it('opens a request at once when no review is on screen', () => {
    const queue = new DappReviewQueue();
    expect(queue.arrive(event('a'), undefined)).toBe(path('a'));
  });

  it('keeps a new request behind the review on screen until that screen is left', () => {
    const queue = new DappReviewQueue();
    expect(queue.arrive(event('a'), undefined)).toBe(path('a'));
    expect(queue.arrive(event('b'), 'a')).toBeUndefined();
    expect(queue.arrive(event('c'), 'a')).toBeUndefined();
    expect(queue.next('a')).toBeUndefined();
    expect(queue.next(undefined)).toBe(path('b'));
    expect(queue.next('b')).toBeUndefined();
    expect(queue.next(undefined)).toBe(path('c'));
    expect(queue.next(undefined)).toBeUndefined();
  });

  it('a review screen of a request never announced (closed, unknown) holds nothing back', () => {
    const queue = new DappReviewQueue();
    expect(queue.arrive(event('b'), 'req-closed')).toBe(path('b'));
  });

  it('drops a waiting request that was answered elsewhere, and a settled screen holds nothing back', () => {
    const queue = new DappReviewQueue();
    queue.arrive(event('a'), undefined);
    queue.arrive(event('b'), 'a');
    queue.arrive(event('c'), 'a');
    queue.settle('b');
    expect(queue.size).toBe(1);
    queue.settle('a');
    expect(queue.next('a')).toBe(path('c'));
    expect(queue.arrive(event('d'), 'a')).toBe(path('d'));
  });
});

describe('reviewOnScreen', () => {
  it('names the request of a review screen only', () => {
    expect(reviewOnScreen('/transaction-review', new URLSearchParams('requestId=req-1'))).toBe('req-1');
    expect(reviewOnScreen('/dapp-connection', new URLSearchParams(''))).toBeUndefined();
    expect(reviewOnScreen('/(tabs)/apps', new URLSearchParams('requestId=req-1'))).toBeUndefined();
  });
});
