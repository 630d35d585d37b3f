import { describe, expect, it } from 'vitest';

import { continueAfterUnlock, linkedPath } from './linkRoutes';

describe('linkedPath', () => {
  it('hands a WalletConnect link to the pairing screen whole', () => {
    const uri = 'wc:abc@2?relay-protocol=irn&symKey=00ff';
    const path = linkedPath({ kind: 'walletconnect', uri });
    expect(path.startsWith('/walletconnect-pair?')).toBe(true);
    expect(new URLSearchParams(path.split('?')[1]).get('uri')).toBe(uri);
  });

  it('fills the send screen: native amount as text, a token amount in base units', () => {
    const base = { kind: 'payment' as const, chainId: 84137, chainName: 'Devnet', recipient: '0xabc' };
    const native = new URLSearchParams(linkedPath({ ...base, amount: '2.014' }).split('?')[1]);
    expect(Object.fromEntries(native)).toEqual({ recipient: '0xabc', chainId: '84137', link: '1', amount: '2.014' });
    const token = new URLSearchParams(
      linkedPath({ ...base, tokenAddress: '0xtok', amountUnits: '2500000', amount: 'ignored' }).split('?')[1],
    );
    expect(Object.fromEntries(token)).toEqual({
      recipient: '0xabc',
      chainId: '84137',
      link: '1',
      token: '0xtok',
      amountUnits: '2500000',
    });
  });
});

describe('continueAfterUnlock', () => {
  it.each([
    ['/send?recipient=0x1', '/send?recipient=0x1'],
    ['/walletconnect-pair?uri=wc%3Aa%402', '/walletconnect-pair?uri=wc%3Aa%402'],
    [null, undefined],
    ['', undefined],
    ['https://example.org/send', undefined],
    ['//example.org/send', undefined],
    ['/\\example.org', undefined],
    ['/unlock?next=/send', undefined],
    ['/', undefined],
    ['/no-such-screen', undefined],
  ])('%s -> %s', (next, expected) => {
    expect(continueAfterUnlock(next)).toBe(expected);
  });
});
