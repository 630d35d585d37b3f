// Independent verification of every transaction the devnet accepted during
// session_journey.mjs: walks every block, fetches each TaloxenPQTxV1 envelope
// with eth_getRawTransactionByHash and checks it without the core
// (pq_tx_verify.mjs). Then checks that every transaction the wallet reported
// is on chain (or, when replaced, gone), that each account's nonces are
// complete, and that tampered copies are rejected, so the checks can fail.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { keccak256 } from 'viem';
import {
  decodeEnvelope,
  encodeEnvelope,
  fieldIndex,
  verifyAccountAuthorization,
  verifyAcceptedTransaction,
} from './pq_tx_verify.mjs';
import { digitsWithChecksum, THL1_SIGNATURE_BYTES, verifyTHL1 } from './thl1_verify.mjs';
import { jsonRpc } from './lib.mjs';

const recordFile = process.env.TALOXEN_JOURNEY_RECORD;
if (!recordFile) throw new Error('TALOXEN_JOURNEY_RECORD is not set; run through run_session_journey.sh');
const journey = JSON.parse(readFileSync(recordFile, 'utf8'));
const { chainId, rpcUrl, binding } = journey;

const rpc = (method, params) => jsonRpc(rpcUrl, method, params);

function rlpInt(n) {
  if (n === 0n) return '0x';
  const digits = n.toString(16);
  return `0x${digits.length % 2 ? '0' : ''}${digits}`;
}
const quantity = (n) => `0x${n.toString(16)}`;
const kinds = (problems) => [...new Set(problems.map((p) => (p.startsWith('field ') ? p.split(' ').slice(0, 2).join(' ') : p.split(':')[0])))].sort();

const accepted = []; // {hash, raw, reported, result}
const systemTransactions = [];

test('the hand-written THL-1 verifier: digit rule corners and malformed input', () => {
  const zero = digitsWithChecksum(new Uint8Array(32));
  assert.deepEqual(zero.slice(0, 64), new Array(64).fill(0));
  assert.deepEqual(zero.slice(64), [3, 12, 0]);
  const full = digitsWithChecksum(new Uint8Array(32).fill(0xff));
  assert.deepEqual(full.slice(0, 64), new Array(64).fill(15));
  assert.deepEqual(full.slice(64), [0, 0, 0]);
  const message = new Uint8Array(32);
  for (const [signature, publicKey] of [
    [new Uint8Array(THL1_SIGNATURE_BYTES - 1), new Uint8Array(64)],
    [new Uint8Array(THL1_SIGNATURE_BYTES), new Uint8Array(63)],
    [Uint8Array.from({ length: THL1_SIGNATURE_BYTES }, (_, i) => (i === 1 ? 1 : 0)), new Uint8Array(64)], // leaf 65536
  ]) {
    assert.equal(verifyTHL1(signature, message, publicKey), false);
  }
});

test('every TaloxenPQTxV1 in every block verifies without the core', { timeout: 600_000 }, async () => {
  assert.equal(journey.complete, true, 'the journey ran to its end');
  assert.equal(BigInt(await rpc('eth_chainId')), BigInt(chainId));
  const head = Number(await rpc('eth_blockNumber'));
  for (let n = 0; n <= head; n++) {
    const block = await rpc('eth_getBlockByNumber', [quantity(BigInt(n)), false]);
    for (const hash of block.transactions) {
      const reported = await rpc('eth_getTransactionByHash', [hash]);
      const raw = await rpc('eth_getRawTransactionByHash', [hash]);
      assert.equal(reported.blockNumber, block.number);
      if (reported.type === '0x0') {
        // System transactions (faucet grants and deployments) have no envelope.
        assert.equal(raw, null, `system transaction ${hash}`);
        systemTransactions.push(hash);
        continue;
      }
      assert.equal(reported.type, '0x54', `type of ${hash}`);
      const result = verifyAcceptedTransaction({ raw, hash, reported, chainId, binding });
      assert.deepEqual(result.problems, [], `${hash} in block ${n}`);
      accepted.push({ hash, raw, reported, result });
    }
  }
  const byAlgorithm = (a) => accepted.filter((t) => t.result.fields.pqAlgorithm === a).length;
  console.log(
    `verified ${accepted.length} TaloxenPQTxV1 transactions (${byAlgorithm(1)} ML-DSA-65, ${byAlgorithm(2)} THL-1) ` +
      `in ${head + 1} blocks; ${systemTransactions.length} system transactions`,
  );
  assert.ok(byAlgorithm(1) >= 10 && byAlgorithm(2) >= 5, 'both algorithms were exercised');
  assert.ok(accepted.some((t) => t.result.fields.policyVersion > 0n && t.result.fields.pqAlgorithm === 1));
  assert.ok(accepted.some((t) => t.result.fields.policyVersion > 0n && t.result.fields.pqAlgorithm === 2));
  assert.deepEqual(await rpc('devnet_pendingTransactions'), [], 'nothing left in the mempool');
});

test('every transaction the wallet reported is on chain with the expected key and policy version', async () => {
  assert.ok(journey.transactions.length >= 15);
  for (const t of journey.transactions) {
    const found = accepted.find((a) => a.hash === t.hash);
    if (t.expect === 'replaced') {
      assert.equal(found, undefined, `${t.label} was replaced`);
      assert.equal(await rpc('eth_getTransactionByHash', [t.hash]), null);
      assert.equal(await rpc('eth_getRawTransactionByHash', [t.hash]), null);
      continue;
    }
    assert.ok(found, `${t.label} (${t.hash}) is in a block`);
    const f = found.result.fields;
    assert.equal(f.pqAlgorithm, t.algorithm, t.label);
    assert.equal(f.pqPublicKey, t.signerKey.toLowerCase(), `${t.label}: signed by the key the wallet held`);
    assert.equal(f.policyVersion, BigInt(t.policyVersion), t.label);
    const receipt = await rpc('eth_getTransactionReceipt', [t.hash]);
    assert.equal(receipt.status, t.expect === 'failed' ? '0x0' : '0x1', t.label);
  }
});

test("each sending account's nonces are complete and used once", async () => {
  const bySender = new Map();
  for (const a of accepted) {
    const sender = a.result.fields.account;
    if (!bySender.has(sender)) bySender.set(sender, []);
    bySender.get(sender).push(a.result.fields.nonce);
  }
  assert.equal(bySender.size, 2, 'the ML-DSA-65 account and the hash-based account');
  for (const [sender, nonces] of bySender) {
    nonces.sort((x, y) => (x < y ? -1 : 1));
    assert.deepEqual(nonces, nonces.map((_, i) => BigInt(i)), `nonces of ${sender}`);
    assert.equal(BigInt(await rpc('eth_getTransactionCount', [sender, 'latest'])), BigInt(nonces.length));
  }
  // A THL-1 leaf never signs twice: (key, leaf) pairs are unique.
  const leaves = accepted
    .filter((a) => a.result.fields.pqAlgorithm === 2)
    .map((a) => {
      const key = a.result.fields.pqPublicKey;
      return `${key.slice(0, 130)}:${a.result.fields.nonce - BigInt(`0x${key.slice(-16)}`)}`;
    });
  assert.equal(new Set(leaves).size, leaves.length);
  assert.equal(await rpc('devnet_leafReuseAttempts'), 0);
});

test('account authorisations inside executePQ and rotatePQKey verify under TALOXEN_ACCOUNT_V1', () => {
  // The control key signs the inner call; here it is always the key that
  // signed the outer transaction (no device keys in the journey).
  const checked = { executePQ: 0, rotatePQKey: 0 };
  for (const a of accepted) {
    const f = a.result.fields;
    const result = verifyAccountAuthorization(f, chainId, f.pqPublicKey);
    if (!result) continue;
    assert.equal(result.ok, true, `${result.functionName} in ${a.hash}`);
    checked[result.functionName]++;
    // Wrong key or another chain: the same signature must not verify.
    const other = accepted.find((b) => b.result.fields.pqAlgorithm === 1 && b.result.fields.pqPublicKey !== f.pqPublicKey);
    assert.equal(verifyAccountAuthorization(f, chainId, other.result.fields.pqPublicKey).ok, false);
    assert.equal(verifyAccountAuthorization(f, BigInt(chainId) + 1n, f.pqPublicKey).ok, false);
  }
  console.log(`verified ${checked.executePQ} executePQ and ${checked.rotatePQKey} rotatePQKey authorisations`);
  assert.ok(checked.executePQ >= 6 && checked.rotatePQKey >= 2, JSON.stringify(checked));
});

test('eth_getRawTransactionByHash: null for an unknown hash', async () => {
  assert.equal(await rpc('eth_getRawTransactionByHash', [`0x${'ab'.repeat(32)}`]), null);
  assert.ok(systemTransactions.length > 0);
});

// Rebuilds a transaction with one change and the node record that would
// match it, so only the cryptographic checks can notice.
function tampered(original, change) {
  const { items } = decodeEnvelope(original.raw);
  const copy = structuredClone(items);
  const reported = { ...original.reported };
  change(copy, reported);
  const raw = encodeEnvelope(copy);
  const hash = keccak256(raw);
  return { raw, hash, reported: { ...reported, hash } };
}
function flipByte(hex, offset) {
  const bytes = Buffer.from(hex.slice(2), 'hex');
  bytes[offset] ^= 0x01;
  return `0x${bytes.toString('hex')}`;
}
const at = (name) => fieldIndex(name);

test('tampered copies of accepted transactions are rejected', () => {
  const mldsa = accepted.find((a) => a.result.fields.pqAlgorithm === 1 && a.result.fields.policyVersion === 0n);
  const ladder = accepted.find((a) => a.result.fields.pqAlgorithm === 2 && a.result.fields.policyVersion === 0n);
  assert.ok(mldsa && ladder);
  const cases = [
    ['ML-DSA-65: one signature byte', mldsa, (i) => (i[at('pqSignature')] = flipByte(i[at('pqSignature')], 1000)), ['signature']],
    ['ML-DSA-65: value', mldsa, (i, r) => (r.value = i[at('value')] = rlpInt(BigInt(r.value) + 1n)), ['signature']],
    ['ML-DSA-65: nonce', mldsa, (i, r) => (r.nonce = i[at('nonce')] = rlpInt(BigInt(r.nonce) + 1n)), ['signature']],
    ['ML-DSA-65: recipient', mldsa, (i, r) => (r.to = i[at('to')] = `0x${'12'.repeat(20)}`), ['signature']],
    ['ML-DSA-65: factory salt', mldsa, (i) => (i[at('factorySalt')] = `0x${'01'.repeat(32)}`), ['binding', 'signature']],
    [
      'ML-DSA-65: public key',
      mldsa,
      (i, r) => {
        i[at('pqPublicKey')] = flipByte(i[at('pqPublicKey')], 500);
        r.signerCommitment = keccak256(i[at('pqPublicKey')]);
      },
      ['binding', 'signature'],
    ],
    ['THL-1: one signature byte', ladder, (i) => (i[at('pqSignature')] = flipByte(i[at('pqSignature')], 100)), ['signature']],
    ['THL-1: one authentication path byte', ladder, (i) => (i[at('pqSignature')] = flipByte(i[at('pqSignature')], 4548 + 40)), ['signature']],
    ['THL-1: the leaf word', ladder, (i) => (i[at('pqSignature')] = flipByte(i[at('pqSignature')], 3)), ['leaf', 'signature']],
    ['THL-1: value', ladder, (i, r) => (r.value = i[at('value')] = rlpInt(BigInt(r.value) + 1n)), ['signature']],
    ['THL-1: data', ladder, (i, r) => (r.input = i[at('data')] = '0x01'), ['signature']],
  ];
  for (const [name, original, change, expected] of cases) {
    const copy = tampered(original, change);
    const { problems } = verifyAcceptedTransaction({ ...copy, chainId, binding });
    assert.deepEqual(kinds(problems), expected, `${name}: ${problems.join('; ')}`);
  }
  // A changed envelope checked against the node's own record and hash.
  const { raw } = tampered(mldsa, (i) => (i[at('gas')] = rlpInt(BigInt(mldsa.reported.gas) + 1n)));
  const { problems } = verifyAcceptedTransaction({ raw, hash: mldsa.hash, reported: mldsa.reported, chainId, binding });
  assert.deepEqual(kinds(problems), ['field gas', 'hash', 'signature']);
  // Untouched copies still verify (the table above is not failing for another reason).
  for (const original of [mldsa, ladder]) {
    const copy = tampered(original, () => {});
    assert.equal(copy.hash, original.hash);
    assert.deepEqual(verifyAcceptedTransaction({ ...copy, chainId, binding }).problems, []);
  }
});
