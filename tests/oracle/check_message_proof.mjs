// Message proofs against @noble/post-quantum and @noble/hashes: the hash is
// rebuilt from the request (hex bytes, UTF-8 text, or JSON.stringify of the
// typed data as given) and the signature verified under TALOXEN_MESSAGE_V1.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { fromHex, loadVectors, toHex, utf8 } from './lib.mjs';

const cases = loadVectors('message_proof');
const isAddress = (v) => typeof v === 'string' && /^0x[0-9a-fA-F]{40}$/.test(v);

// The order of (address, payload) as a dapp may send it. For personal_sign
// both may look like addresses (a message of exactly 20 bytes), and then the
// second one is the address.
function payloadOf(method, params) {
  const [a, b] = params;
  const addressFirst =
    method === 'personal_sign' || method === 'eth_signTypedData' ? isAddress(a) && !isAddress(b) : isAddress(a) && b !== undefined;
  if (addressFirst) return b;
  if (isAddress(b)) return a;
  if (method === 'taloxen_signTypedData' && b !== undefined) return b;
  return a;
}

function messageBytes(method, payload) {
  if (!method.startsWith('eth_signTypedData') && typeof payload === 'string') {
    return /^0x[0-9a-fA-F]*$/.test(payload) ? fromHex(payload) : utf8(payload);
  }
  return utf8(JSON.stringify(payload));
}

test('message proofs hash the message as given and verify', () => {
  assert.ok(cases.length >= 20);
  const context = utf8('TALOXEN_MESSAGE_V1');
  for (const c of cases) {
    const { proof } = c;
    const hash = keccak_256(messageBytes(c.method, payloadOf(c.method, c.params)));
    assert.equal(proof.messageHash, toHex(hash), `${c.method} ${JSON.stringify(c.params).slice(0, 80)}`);
    assert.equal(proof.algorithm, 'ML-DSA-65');
    assert.equal(proof.publicKeyCommitment, toHex(keccak_256(fromHex(c.publicKey))));
    const pk = fromHex(c.publicKey);
    assert.equal(ml_dsa65.verify(fromHex(proof.signature), hash, pk, { context }), true);
    // Not valid under another context or for another hash.
    assert.equal(ml_dsa65.verify(fromHex(proof.signature), hash, pk, { context: utf8('TALOXEN_PQ_TX_V1') }), false);
    const other = Uint8Array.from(hash);
    other[0] ^= 1;
    assert.equal(ml_dsa65.verify(fromHex(proof.signature), other, pk, { context }), false);
  }
});

test('typed data as a record and as text hash differently', () => {
  const typed = cases.filter((c) => c.method === 'eth_signTypedData_v4');
  for (let i = 0; i + 1 < typed.length; i += 2) {
    assert.notEqual(typed[i].proof.messageHash, typed[i + 1].proof.messageHash);
  }
});
