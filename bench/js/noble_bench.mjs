// The same operations as bench/crypto_bench.cpp, with noble in Node, printed
// as JSON {name: nanoseconds per operation} for bench/run.sh.
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { scrypt } from '@noble/hashes/scrypt.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';

const pattern = (n, start) => Uint8Array.from({ length: n }, (_, i) => (start + 31 * i) & 0xff);
const seed = pattern(32, 1);
const message = pattern(32, 7);
const context = new TextEncoder().encode('TALOXEN_PQ_TX_V1');
const { publicKey, secretKey } = ml_dsa65.keygen(seed);
const signature = ml_dsa65.sign(message, secretKey, { context, extraEntropy: false });
const data96 = pattern(96, 3);
const salt = pattern(16, 9);
const password = new TextEncoder().encode('correct horse battery');

// Mean time per call over at least minSeconds (after a warm-up), in ns.
function measure(fn, minSeconds) {
  for (let i = 0; i < 3; i++) fn();
  let iterations = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  const limit = BigInt(Math.round(minSeconds * 1e9));
  do {
    fn();
    iterations++;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < limit);
  return Number(elapsed) / iterations;
}

const results = {
  Keccak256_96B: measure(() => keccak_256(data96), 1),
  Sha256_96B: measure(() => sha256(data96), 1),
  MLDSA65KeyGen: measure(() => ml_dsa65.keygen(seed), 2),
  MLDSA65Sign: measure(() => ml_dsa65.sign(message, secretKey, { context }), 2),
  MLDSA65Verify: measure(() => ml_dsa65.verify(signature, message, publicKey, { context }), 2),
  MLDSA65PublicKeyFromSecretKey: measure(() => ml_dsa65.getPublicKey(secretKey), 2),
  ScryptPasscode: measure(() => scrypt(password, salt, { N: 32768, r: 8, p: 1, dkLen: 32 }), 3),
};
process.stdout.write(JSON.stringify(results) + '\n');
