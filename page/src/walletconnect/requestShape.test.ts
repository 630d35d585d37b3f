import { describe, expect, it } from 'vitest';

import { eip155ChainId, requestParams } from './requestShape';

describe('requestParams', () => {
  it.each([
    ['a list stays as it is', ['0x1', '0xabc'], ['0x1', '0xabc']],
    ['absent is none', undefined, []],
    ['a single record becomes one entry', { to: '0x1' }, [{ to: '0x1' }]],
    ['null becomes one entry', null, [null]],
    ['text becomes one entry', 'hi', ['hi']],
  ])('%s', (_name, given, expected) => {
    expect(requestParams(given)).toEqual(expected);
  });
});

describe('eip155ChainId', () => {
  it.each([
    ['eip155:84137', 84137],
    ['EIP155:1', 1],
    ['eip155:0x1', undefined],
    ['solana:1', undefined],
    ['eip155:', undefined],
    [undefined, undefined],
  ])('%s', (text, expected) => {
    expect(eip155ChainId(text)).toBe(expected);
  });
});
