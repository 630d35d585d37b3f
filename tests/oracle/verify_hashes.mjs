// The independent verifier (pq_tx_verify.mjs, no code shared with the core)
// over transactions a C++ test saw accepted. Reads {rpcUrl, chainId, hashes}
// as JSON on stdin, fetches each envelope with eth_getRawTransactionByHash and
// the node's record with eth_getTransactionByHash, and prints one line per
// problem ("{hash}: {problem}"); nothing printed means every one verifies.
import { readFileSync } from 'node:fs';
import { jsonRpc } from './lib.mjs';
import { verifyAcceptedTransaction } from './pq_tx_verify.mjs';

const { rpcUrl, chainId, hashes } = JSON.parse(readFileSync(0, 'utf8'));
const lines = [];
for (const hash of hashes) {
  const raw = await jsonRpc(rpcUrl, 'eth_getRawTransactionByHash', [hash]);
  const reported = await jsonRpc(rpcUrl, 'eth_getTransactionByHash', [hash]);
  if (!raw || !reported) {
    lines.push(`${hash}: not known to the node`);
    continue;
  }
  const { problems } = verifyAcceptedTransaction({ raw, hash, reported, chainId, binding: null });
  for (const problem of problems) lines.push(`${hash}: ${problem}`);
}
process.stdout.write(lines.map((line) => `${line}\n`).join(''));
