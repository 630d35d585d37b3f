// THL-1 ("hash ladder") signature verification written by hand for the
// oracle: no published library implements this scheme, so this is a second,
// independent reading of it next to the core's C++. It uses nothing but
// Keccak-256 from @noble/hashes and shares no code with the core.
//
// Layout: a two-layer hypertree of height-8 Merkle trees whose leaves are
// WOTS+ one-time keys (w = 16, 67 chains of 15 steps). A 4804-byte signature is
// leaf index (4) | bottom one-time signature (67 x 32) | bottom auth path
// (8 x 32) | top one-time signature (67 x 32) | top auth path (8 x 32).
import { keccak_256 } from '@noble/hashes/sha3.js';

export const THL1_N = 32;
export const THL1_LEN = 67;
export const THL1_TREE_HEIGHT = 8;
export const THL1_CAPACITY = 65536;
export const THL1_PUBLIC_KEY_BYTES = 64;
export const THL1_SIGNATURE_BYTES = 4 + 2 * (THL1_LEN * THL1_N + THL1_TREE_HEIGHT * THL1_N);

const TYPE_CHAIN = 0;
const TYPE_COMPRESS = 1;
const TYPE_NODE = 2;

/** The 32-byte hash address: eight big-endian words. */
function address({ layer, tree, type, keyPair = 0, word6 = 0, word7 = 0 }) {
  const a = new Uint8Array(32);
  const view = new DataView(a.buffer);
  view.setUint32(0, layer);
  // bytes 4-11: the high part of the tree index, always zero here
  view.setUint32(12, tree);
  view.setUint32(16, type);
  view.setUint32(20, keyPair);
  view.setUint32(24, word6);
  view.setUint32(28, word7);
  return a;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** 64 message nibbles (high nibble first) and 3 checksum digits. */
export function digitsWithChecksum(value) {
  if (value.length !== 32) throw new Error('digits need a 32-byte value');
  const digits = [];
  for (const byte of value) digits.push(byte >> 4, byte & 15);
  let checksum = 0;
  for (const d of digits) checksum += 15 - d;
  checksum <<= 4;
  digits.push((checksum >> 12) & 15, (checksum >> 8) & 15, (checksum >> 4) & 15);
  return digits;
}

/** Continues chain `chain` from step `start` for `steps` steps. */
function chainFrom(pkSeed, where, chain, value, start, steps) {
  let x = value;
  for (let s = start; s < start + steps; s++) {
    const a = address({ ...where, type: TYPE_CHAIN, word6: chain, word7: s });
    x = keccak_256(concat(pkSeed, a, x));
  }
  return x;
}

/** The one-time public key a one-time signature of `digits` implies. */
function oneTimeKeyFromSignature(pkSeed, where, signature, digits) {
  const ends = [];
  for (let c = 0; c < THL1_LEN; c++) {
    const element = signature.subarray(c * THL1_N, (c + 1) * THL1_N);
    ends.push(chainFrom(pkSeed, where, c, element, digits[c], 15 - digits[c]));
  }
  const a = address({ ...where, type: TYPE_COMPRESS });
  return keccak_256(concat(pkSeed, a, ...ends));
}

/** The tree root reached from `leaf` of key pair `keyPair` along `path`. */
function rootFromPath(pkSeed, where, leaf, keyPair, path) {
  let node = leaf;
  for (let o = 0; o < THL1_TREE_HEIGHT; o++) {
    const sibling = path.subarray(o * THL1_N, (o + 1) * THL1_N);
    const a = address({ layer: where.layer, tree: where.tree, type: TYPE_NODE, word6: o + 1, word7: keyPair >> (o + 1) });
    node = (keyPair >> o) & 1 ? keccak_256(concat(pkSeed, a, sibling, node)) : keccak_256(concat(pkSeed, a, node, sibling));
  }
  return node;
}

function messageDigest(context, pkSeed, root, message) {
  return keccak_256(concat(Uint8Array.of(context.length), context, pkSeed, root, message));
}

/** Leaf index written in the signature's first four bytes. */
export function signatureLeaf(signature) {
  return new DataView(signature.buffer, signature.byteOffset, 4).getUint32(0);
}

/**
 * True when `signature` is a THL-1 signature of `message` under the 64-byte
 * `publicKey` (public seed | top root) and the ASCII `context`. Never throws
 * on malformed input.
 */
export function verifyTHL1(signature, message, publicKey, context = 'TALOXEN_PQ_TX_V1') {
  try {
    if (!(signature instanceof Uint8Array) || !(publicKey instanceof Uint8Array)) return false;
    if (signature.length !== THL1_SIGNATURE_BYTES || publicKey.length !== THL1_PUBLIC_KEY_BYTES) return false;
    if (!/^[\x00-\x7f]*$/.test(context) || context.length > 255) return false;
    const ctx = new TextEncoder().encode(context);
    const leafIndex = signatureLeaf(signature);
    if (leafIndex >= THL1_CAPACITY) return false;
    const pkSeed = publicKey.subarray(0, 32);
    const root = publicKey.subarray(32, 64);
    const bottom = leafIndex >> 8;
    const keyPair = leafIndex & 255;
    const ots = THL1_LEN * THL1_N;
    const pathBytes = THL1_TREE_HEIGHT * THL1_N;
    let at = 4;
    const s0 = signature.subarray(at, (at += ots));
    const p0 = signature.subarray(at, (at += pathBytes));
    const s1 = signature.subarray(at, (at += ots));
    const p1 = signature.subarray(at, (at += pathBytes));

    const digest = messageDigest(ctx, pkSeed, root, message);
    const lower = { layer: 0, tree: bottom, keyPair };
    const leaf0 = oneTimeKeyFromSignature(pkSeed, lower, s0, digitsWithChecksum(digest));
    const r0 = rootFromPath(pkSeed, lower, leaf0, keyPair, p0);
    const upper = { layer: 1, tree: 0, keyPair: bottom };
    const leaf1 = oneTimeKeyFromSignature(pkSeed, upper, s1, digitsWithChecksum(r0));
    const r1 = rootFromPath(pkSeed, upper, leaf1, bottom, p1);
    let diff = 0;
    for (let i = 0; i < 32; i++) diff |= r1[i] ^ root[i];
    return diff === 0;
  } catch {
    return false;
  }
}
