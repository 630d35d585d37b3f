// Prints the known answers the core's unit tests embed (tests/core/
// pq_transaction_test.cpp), computed with the JavaScript implementations only:
// @noble ML-DSA-65 key generation and Keccak-256, viem RLP and CREATE2. Run it
// again when the account creation codes or the transaction layout change, and
// paste the new values into the tests.
//   node tests/oracle/known_answers.mjs
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { keccak256, numberToHex } from 'viem';
import { boundAccount, readCreationCode, signingHash } from './pq_tx_verify.mjs';

const here = new URL('.', import.meta.url);
const hex = (bytes) => `0x${Buffer.from(bytes).toString('hex')}`;
const int = (n) => (BigInt(n) === 0n ? '0x' : numberToHex(BigInt(n)));
const zeroSalt = `0x${'00'.repeat(32)}`;
const binding = {
  accountCode: readCreationCode(new URL('../../core/protocol/data/taloxen_account_creation_code.hex', here)),
  hashLadderAccountCode: readCreationCode(
    new URL('../../core/protocol/data/taloxen_hash_ladder_account_creation_code.hex', here),
  ),
  accountFactory: '0x0000000000000000000000000000000000000203',
  hashLadderAccountFactory: '0x0000000000000000000000000000000000000206',
  securityModeRegistry: '0x0000000000000000000000000000000000000201',
  accountReadinessRegistry: '0x0000000000000000000000000000000000000202',
};

// The ML-DSA-65 key of the tests: key generation from 32 bytes 0x01.
const publicKey = hex(ml_dsa65.keygen(new Uint8Array(32).fill(1)).publicKey);
const account = boundAccount(binding, 1, publicKey, zeroSalt);

// The transaction of PqTransaction.WireLayoutAndSigningHash: no recipient,
// zero value, empty data, one access-list entry, policy version 0.
const fields = [
  int(84137), int(7), int(1000000000), int(2000000000), int(21000),
  account.toLowerCase(), zeroSalt, '0x', int(0), '0x',
  [['0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed', [`0x${'11'.repeat(32)}`]]],
  int(1), publicKey, int(0),
];

// A hash-ladder account key: 64 key bytes 0xab, start nonce 10.
const ladderKey = `0x${'ab'.repeat(64)}000000000000000a`;

console.log(JSON.stringify({
  'PqTransaction.WireLayoutAndSigningHash signing hash': signingHash(fields),
  'PqTransaction.AccountBinding bound account': account,
  'PqTransaction.CommitmentAndCreationCodes control commitment': keccak256(publicKey),
  'PqTransaction.CommitmentAndCreationCodes hash-ladder account': boundAccount(binding, 2, ladderKey, zeroSalt),
}, null, 2));
