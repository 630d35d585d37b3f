// Message proofs against @noble/post-quantum and @noble/hashes: the hash is
// rebuilt from the request (hex bytes, UTF-8 text, or JSON.stringify of the
// typed data as given) and the signature verified under the context of the
// method's family: TALOXEN_TYPED_DATA_V1 for typed data, TALOXEN_MESSAGE_V1
// for messages, named by the proof's own `context`.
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

const MESSAGE = 'TALOXEN_MESSAGE_V1';
const TYPED_DATA = 'TALOXEN_TYPED_DATA_V1';
const contextOf = (method) => (method.startsWith('eth_signTypedData') || method === 'taloxen_signTypedData' ? TYPED_DATA : MESSAGE);

test('message proofs hash the message as given and verify under their own context', () => {
  assert.ok(cases.length >= 20);
  for (const c of cases) {
    const { proof } = c;
    const hash = keccak_256(messageBytes(c.method, payloadOf(c.method, c.params)));
    assert.equal(proof.messageHash, toHex(hash), `${c.method} ${JSON.stringify(c.params).slice(0, 80)}`);
    assert.equal(proof.algorithm, 'ML-DSA-65');
    assert.equal(proof.context, contextOf(c.method), c.method);
    assert.equal(proof.publicKeyCommitment, toHex(keccak_256(fromHex(c.publicKey))));
    const pk = fromHex(c.publicKey);
    const context = utf8(proof.context);
    assert.equal(ml_dsa65.verify(fromHex(proof.signature), hash, pk, { context }), true);
    // Not valid under another context or for another hash.
    for (const other of [MESSAGE, TYPED_DATA, 'TALOXEN_PQ_TX_V1'].filter((name) => name !== proof.context)) {
      assert.equal(ml_dsa65.verify(fromHex(proof.signature), hash, pk, { context: utf8(other) }), false, other);
    }
    const other = Uint8Array.from(hash);
    other[0] ^= 1;
    assert.equal(ml_dsa65.verify(fromHex(proof.signature), other, pk, { context }), false);
  }
});

test('a message of the typed data\'s own bytes is no typed-data proof', () => {
  // Per profile: the typed-data record, then its compact text as personal_sign.
  const typed = cases.filter((c) => c.method === 'eth_signTypedData_v4' && typeof c.params[1] === 'object');
  const lookAlikes = cases.filter((c) => c.method === 'personal_sign' && typeof c.params[0] === 'string' && c.params[0].startsWith('{'));
  assert.equal(lookAlikes.length, typed.length);
  assert.ok(typed.length >= 1);
  for (let i = 0; i < typed.length; i += 1) {
    const record = typed[i];
    const message = lookAlikes[i];
    assert.equal(message.proof.messageHash, record.proof.messageHash, 'the same bytes are hashed');
    const hash = fromHex(record.proof.messageHash);
    const pk = fromHex(record.publicKey);
    assert.equal(ml_dsa65.verify(fromHex(message.proof.signature), hash, pk, { context: utf8(TYPED_DATA) }), false);
    assert.equal(ml_dsa65.verify(fromHex(record.proof.signature), hash, pk, { context: utf8(MESSAGE) }), false);
  }
});

test('typed data as a record and as text hash differently', () => {
  const typed = cases.filter((c) => c.method === 'eth_signTypedData_v4');
  for (let i = 0; i + 1 < typed.length; i += 2) {
    assert.notEqual(typed[i].proof.messageHash, typed[i + 1].proof.messageHash);
  }
});
