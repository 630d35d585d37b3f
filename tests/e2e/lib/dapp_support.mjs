// Pieces the dapp journeys share: a fresh wallet with one unlocked ML-DSA-65
// account, and waiting for screen transitions to end.
import { emptyWallet } from './journey_support.mjs';
import { waitFor } from './webdriver.mjs';

/** Resets the wallet and creates one encrypted profile on the configured chain. */
export async function freshWallet(s, passcode) {
  const chainId = await emptyWallet(s);
  const preview = await s.call('create_encrypted_wallet_profile', { passcode, chainId });
  await s.call('ensure_accounts_registry');
  return {
    chainId,
    account: preview.accountAddress.toLowerCase(),
    publicKey: Uint8Array.from(Buffer.from(preview.deploymentPublicKey.replace(/^0x/, ''), 'hex')),
  };
}

/** Waits until no screen transition runs, so clicks and pictures land where the user sees things. */
export function settled(s) {
  return waitFor('screen transitions to end', () =>
    s.run('return document.getAnimations().every((a) => a.playState !== "running");'));
}
