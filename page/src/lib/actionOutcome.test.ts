import { describe, expect, it } from 'vitest';

import { grantedWei, outcomeText } from './actionOutcome';

const TEN = '10000000000000000000';

describe('faucet and deployment outcomes', () => {
  it.each([
    {
      name: 'a deployment through the faucet says it also funded the account',
      action: 'deploy',
      receipt: { deployed: true, transactionHash: '0xd', faucetTransactionHash: '0xf', faucetAmountWei: TEN },
      text: 'Deployed and funded with 10 TLX from the Taloxen Devnet faucet.',
    },
    {
      name: 'an account that was deployed before',
      action: 'deploy',
      receipt: { deployed: true },
      text: 'The account was already deployed.',
    },
    {
      name: 'a faucet grant',
      action: 'faucet',
      receipt: { amountWei: TEN, hash: '0xf', deployed: true, deploymentTransactionHash: null },
      text: 'Funded with 10 TLX from the Taloxen Devnet faucet.',
    },
    {
      name: 'a faucet grant that deployed the account on the way',
      action: 'faucet',
      receipt: { amountWei: TEN, hash: '0xf', deployed: true, deploymentTransactionHash: '0xd' },
      text: 'Funded with 10 TLX from the Taloxen Devnet faucet, which also deployed the account.',
    },
  ] as const)('$name', ({ action, receipt, text }) => {
    const wei = grantedWei(action, receipt);
    expect(wei === undefined ? undefined : BigInt(wei)).toBe(
      action === 'faucet' || 'faucetAmountWei' in receipt ? BigInt(TEN) : undefined,
    );
    expect(
      outcomeText({ action, receipt, amount: wei ? '10' : undefined, symbol: 'TLX', chainName: 'Taloxen Devnet' }),
    ).toBe(text);
  });

  it.each([{ amountWei: '0' }, { amountWei: 'ten' }, { amountWei: 10 }, {}])('no grant in %o', (receipt) => {
    expect(grantedWei('faucet', receipt)).toBeUndefined();
  });
});
