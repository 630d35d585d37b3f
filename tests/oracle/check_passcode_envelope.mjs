// Passcode envelopes opened with @noble/hashes' scrypt and @noble/ciphers'
// AES-GCM, and envelopes built here opened by the core.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { gcm } from '@noble/ciphers/aes.js';
import { scrypt } from '@noble/hashes/scrypt.js';
import { askCore, fromHex, loadVectors, rng, toHex, utf8 } from './lib.mjs';

const cases = loadVectors('passcode_envelope');

test('core envelopes have the stored form and open independently', () => {
  assert.ok(cases.length >= 8);
  for (const c of cases) {
    const envelope = JSON.parse(c.envelope);
    // Compact, in field order, as JSON.stringify writes it.
    assert.equal(JSON.stringify(envelope), c.envelope);
    assert.deepEqual(Object.keys(envelope), ['algorithm', 'kdf', 'nonce', 'ciphertext']);
    assert.deepEqual(Object.keys(envelope.kdf), ['name', 'salt', 'N', 'r', 'p', 'dkLen']);
    assert.equal(envelope.algorithm, 'AES-256-GCM');
    assert.equal(envelope.kdf.name, 'scrypt');
    assert.equal(fromHex(envelope.kdf.salt).length, 16);
    assert.equal(fromHex(envelope.nonce).length, 12);
    const { N, r, p, dkLen } = envelope.kdf;
    const key = scrypt(utf8(c.passcode), fromHex(envelope.kdf.salt), { N, r, p, dkLen });
    const cipher = gcm(key, fromHex(envelope.nonce), c.aad === undefined ? undefined : utf8(c.aad));
    // ignoreBOM keeps a leading U+FEFF: the envelope holds the exact text.
    const plain = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(
      cipher.decrypt(fromHex(envelope.ciphertext)),
    );
    assert.equal(plain, c.plaintext);
  }
  assert.ok(cases.some((c) => JSON.parse(c.envelope).kdf.N === 32768), 'default work factor covered');
});

test('the core opens envelopes built here and refuses a wrong passcode', () => {
  const r = rng(4242);
  const alphabet = ['a', 'Z', '7', ' ', 'é', 'ß', '✓', '中', '🔑', '😀', '"', '\\', '/'];
  const text = (n) => Array.from({ length: n }, () => alphabet[r.int(0, alphabet.length - 1)]).join('');
  const requests = [];
  const expected = [];
  for (let i = 0; i < 6; i++) {
    const passcode = text(r.int(8, 16));
    const plaintext = text(r.int(0, 120));
    const aad = i % 2 ? `taloxen.wallet.encrypted-profile.v1:${84137 + i}:mldsa65` : undefined;
    const salt = r.bytes(16);
    const nonce = r.bytes(12);
    const kdf = { name: 'scrypt', salt: toHex(salt), N: 1 << r.int(4, 11), r: r.int(1, 8), p: 1, dkLen: 32 };
    const key = scrypt(utf8(passcode), salt, kdf);
    const ciphertext = gcm(key, nonce, aad === undefined ? undefined : utf8(aad)).encrypt(utf8(plaintext));
    const envelope = JSON.stringify({ algorithm: 'AES-256-GCM', kdf, nonce: toHex(nonce), ciphertext: toHex(ciphertext) });
    requests.push({ envelope, passcode, ...(aad === undefined ? {} : { aad }) });
    expected.push({ plaintext });
    requests.push({ envelope, passcode: passcode + 'x', ...(aad === undefined ? {} : { aad }) });
    expected.push({ error: 'Wrong passcode. Check it and try again.' });
  }
  assert.deepEqual(askCore('passcode_envelope', { cases: requests }).results, expected);
});
