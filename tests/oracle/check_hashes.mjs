// Keccak-256, SHA-256 and scrypt against @noble/hashes; AES-256-GCM against
// @noble/ciphers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { gcm } from '@noble/ciphers/aes.js';
import { scrypt } from '@noble/hashes/scrypt.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { fromHex, loadVectors, toHex, utf8 } from './lib.mjs';

const { digests, scrypt: scrypts, aesGcm } = loadVectors('hashes');

test('Keccak-256 and SHA-256 digests match', () => {
  assert.ok(digests.length >= 20);
  for (const d of digests) {
    const input = fromHex(d.input);
    assert.equal(d.keccak256, toHex(keccak_256(input)), `length ${input.length}`);
    assert.equal(d.sha256, toHex(sha256(input)), `length ${input.length}`);
  }
});

test('scrypt keys match', () => {
  for (const s of scrypts) {
    const key = scrypt(utf8(s.password), fromHex(s.salt), { N: s.N, r: s.r, p: s.p, dkLen: s.dkLen });
    assert.equal(s.key, toHex(key), `N=${s.N} r=${s.r} p=${s.p} dkLen=${s.dkLen}`);
  }
});

test('AES-256-GCM output matches and opens', () => {
  for (const c of aesGcm) {
    const aad = fromHex(c.aad);
    const cipher = gcm(fromHex(c.key), fromHex(c.nonce), aad.length ? aad : undefined);
    assert.equal(c.sealed, toHex(cipher.encrypt(fromHex(c.plaintext))));
    const again = gcm(fromHex(c.key), fromHex(c.nonce), aad.length ? aad : undefined);
    assert.equal(toHex(again.decrypt(fromHex(c.sealed))), c.plaintext);
  }
});
