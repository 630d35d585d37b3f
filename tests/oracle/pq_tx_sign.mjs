// A second device's side of a device key, built only from the independent
// implementations: an ML-DSA-65 key pair and a TaloxenPQTxV1 executeNative
// call of the account signed with it. End-to-end tests use it to play the
// device that the wallet enrols.
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { encodeFunctionData, keccak256, parseAbi } from 'viem';

import { encodeEnvelope, signingHash, TX_CONTEXT } from './pq_tx_verify.mjs';

export { keccak256 };

const accountAbi = parseAbi(['function executeNative(address target,uint256 value,bytes data) returns (bytes)']);

const rlpInt = (n) => {
  if (n === 0n) return '0x';
  const digits = n.toString(16);
  return `0x${digits.length % 2 ? '0' : ''}${digits}`;
};

/** A fresh ML-DSA-65 key pair: {publicKey: "0x…", secretKey: Uint8Array}. */
export function deviceKeyPair(seed) {
  const pair = ml_dsa65.keygen(seed);
  return { publicKey: `0x${Buffer.from(pair.publicKey).toString('hex')}`, secretKey: pair.secretKey };
}

/**
 * The raw transaction of `executeNative(target, value, 0x)` on `account`,
 * signed by the device key under TALOXEN_PQ_TX_V1.
 */
export function signedDeviceCall({ chainId, nonce, gasTipCap, gasFeeCap, gas, account, salt, target, valueWei, policyVersion, device }) {
  const items = [
    rlpInt(BigInt(chainId)),
    rlpInt(BigInt(nonce)),
    rlpInt(BigInt(gasTipCap)),
    rlpInt(BigInt(gasFeeCap)),
    rlpInt(BigInt(gas)),
    account.toLowerCase(),
    salt.toLowerCase(),
    account.toLowerCase(),
    '0x',
    encodeFunctionData({ abi: accountAbi, functionName: 'executeNative', args: [target, BigInt(valueWei), '0x'] }),
    [],
    rlpInt(1n),
    device.publicKey.toLowerCase(),
    rlpInt(BigInt(policyVersion)),
  ];
  const digest = Buffer.from(signingHash(items).slice(2), 'hex');
  const signature = ml_dsa65.sign(digest, device.secretKey, { context: new TextEncoder().encode(TX_CONTEXT) });
  return encodeEnvelope([...items, `0x${Buffer.from(signature).toString('hex')}`]);
}
