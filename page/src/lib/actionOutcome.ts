// What a finished faucet or deployment did, in words: a deployment through
// the faucet also funds the account, and the user is told so.

export interface OutcomeInput {
  action: 'faucet' | 'deploy';
  receipt: Record<string, unknown> | undefined;
  /** The granted amount as the core formats it ("10"), when there was a grant. */
  amount?: string;
  symbol: string;
  chainName: string;
}

/** The wei the faucet granted, as a decimal string, if the receipt tells. */
export function grantedWei(action: OutcomeInput['action'], receipt: Record<string, unknown> | undefined) {
  const value = receipt?.[action === 'faucet' ? 'amountWei' : 'faucetAmountWei'];
  return typeof value === 'string' && /^[0-9]+$/.test(value) && !/^0+$/.test(value) ? value : undefined;
}

export function outcomeText({ action, receipt, amount, symbol, chainName }: OutcomeInput): string {
  const faucet = `from the ${chainName} faucet`;
  const deployedNow = typeof receipt?.deploymentTransactionHash === 'string' && receipt.deploymentTransactionHash !== '';
  if (action === 'faucet') {
    if (!amount) return `Funds requested ${faucet}.`;
    return deployedNow
      ? `Funded with ${amount} ${symbol} ${faucet}, which also deployed the account.`
      : `Funded with ${amount} ${symbol} ${faucet}.`;
  }
  if (amount) return `Deployed and funded with ${amount} ${symbol} ${faucet}.`;
  return typeof receipt?.transactionHash === 'string' ? 'Account deployed.' : 'The account was already deployed.';
}
