// ML-DSA-65 against @noble/post-quantum.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { askCore, fromHex, loadVectors, rng, toHex, utf8 } from './lib.mjs';

const keys = loadVectors('mldsa65');

test('key generation from a seed matches', () => {
  assert.ok(keys.length >= 8);
  for (const key of keys) {
    const pair = ml_dsa65.keygen(fromHex(key.seed));
    assert.equal(toHex(pair.publicKey), key.publicKey, key.seed);
    assert.equal(toHex(pair.secretKey), key.privateKey, key.seed);
  }
});

test('public key recovered from the secret key matches', () => {
  for (const key of keys) {
    assert.equal(key.derivedPublicKey, key.publicKey);
    assert.equal(toHex(ml_dsa65.getPublicKey(fromHex(key.privateKey))), key.derivedPublicKey);
  }
});

test('deterministic signatures are identical and hedged ones verify', () => {
  let checked = 0;
  for (const key of keys) {
    const sk = fromHex(key.privateKey);
    const pk = fromHex(key.publicKey);
    for (const s of key.signatures) {
      const context = utf8(s.context);
      const msg = fromHex(s.message);
      const expected = ml_dsa65.sign(msg, sk, { context, extraEntropy: false });
      assert.equal(s.deterministic, toHex(expected), `context ${JSON.stringify(s.context)}`);
      assert.notEqual(s.hedged, s.deterministic);
      assert.equal(ml_dsa65.verify(fromHex(s.hedged), msg, pk, { context }), true);
      const other = s.context === '' ? utf8('x') : new Uint8Array(0);
      assert.equal(ml_dsa65.verify(fromHex(s.hedged), msg, pk, { context: other }), false);
      checked++;
    }
  }
  assert.ok(checked >= 40);
});

test('helper defaults: transactions, profiles and authorisations', () => {
  for (const key of keys) {
    const { message, transaction, profile, authorization } = key.defaults;
    const sk = fromHex(key.privateKey);
    const pk = fromHex(key.publicKey);
    const msg = fromHex(message);
    const sign = (context) => toHex(ml_dsa65.sign(msg, sk, { context: utf8(context), extraEntropy: false }));
    assert.equal(transaction, sign('TALOXEN_PQ_TX_V1'));
    assert.equal(profile, sign('TALOXEN_ACCOUNT_V1'));
    assert.equal(ml_dsa65.verify(fromHex(authorization), msg, pk, { context: utf8('TALOXEN_ACCOUNT_V1') }), true);
  }
});

test('the core verifies noble signatures and rejects altered ones', () => {
  const r = rng(keys.length * 7919 + keys[0].seed.charCodeAt(5));
  const cases = [];
  const expected = [];
  for (const key of keys) {
    const sk = fromHex(key.privateKey);
    for (const context of ['', 'TALOXEN_PQ_TX_V1', 'TALOXEN_ACCOUNT_V1']) {
      const msg = r.bytes(r.int(0, 300));
      const sig = ml_dsa65.sign(msg, sk, { context: utf8(context) }); // hedged
      const base = { publicKey: key.publicKey, message: toHex(msg), context, signature: toHex(sig) };
      cases.push(base);
      expected.push(true);
      const flipped = sig.slice();
      flipped[r.int(0, flipped.length - 1)] ^= 1 << r.int(0, 7);
      cases.push({ ...base, signature: toHex(flipped) });
      expected.push(false);
      const otherMsg = msg.length ? msg.slice(0, -1) : Uint8Array.of(0);
      cases.push({ ...base, message: toHex(otherMsg) });
      expected.push(false);
      cases.push({ ...base, context: context + '!' });
      expected.push(false);
    }
  }
  assert.deepEqual(askCore('mldsa65', { cases }).results, expected);
});
