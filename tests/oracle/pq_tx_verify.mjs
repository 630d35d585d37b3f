// Checks one TaloxenPQTxV1 envelope the node accepted, with JavaScript
// implementations only (viem RLP/ABI/CREATE2, @noble/hashes Keccak-256,
// @noble/post-quantum ML-DSA-65, the hand-written THL-1 verifier): its hash,
// its canonical RLP, every field against what the node reports, the signature
// over the rebuilt signing hash, the THL-1 leaf, the CREATE2 binding of the
// key at policy version 0 and the signer commitment.
import { readFileSync } from 'node:fs';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import {
  concat,
  decodeFunctionData,
  encodeAbiParameters,
  parseAbi,
  fromRlp,
  getContractAddress,
  keccak256,
  stringToHex,
  toRlp,
} from 'viem';
import { signatureLeaf, THL1_CAPACITY, verifyTHL1 } from './thl1_verify.mjs';

export const TX_TYPE = '0x54';
export const TX_CONTEXT = 'TALOXEN_PQ_TX_V1';
const FIELD_NAMES = [
  'chainId',
  'nonce',
  'gasTipCap',
  'gasFeeCap',
  'gas',
  'account',
  'factorySalt',
  'to',
  'value',
  'data',
  'accessList',
  'pqAlgorithm',
  'pqPublicKey',
  'policyVersion',
  'pqSignature',
];
const KEY_BYTES = { 1: 1952, 2: 72 };
const SIGNATURE_BYTES = { 1: 3309, 2: 4804 };

const bytesOf = (hex) => Uint8Array.from(Buffer.from(hex.slice(2), 'hex'));
const byteLength = (hex) => (hex.length - 2) / 2;

/** An RLP integer: big-endian without leading zeros, zero as the empty string. */
function rlpInteger(item, name, problems) {
  if (typeof item !== 'string') {
    problems.push(`${name}: a list where an integer belongs`);
    return 0n;
  }
  if (item.startsWith('0x00')) problems.push(`${name}: integer with a leading zero byte`);
  return item === '0x' ? 0n : BigInt(item);
}

function fixedBytes(item, name, size, problems) {
  if (typeof item !== 'string' || byteLength(item) !== size) {
    problems.push(`${name}: expected ${size} bytes`);
  }
  return item;
}

/** Reads a contract-creation hex file (optional 0x, white space ignored). */
export function readCreationCode(path) {
  const text = readFileSync(path, 'utf8').replace(/\s+/g, '').toLowerCase().replace(/^0x/, '');
  if (!/^([0-9a-f]{2})+$/.test(text)) throw new Error(`${path} is not hex`);
  return `0x${text}`;
}

/**
 * The account a key and salt bind to at policy version 0 (CREATE2 over the
 * factory, the salt and the hash of creation code + ABI constructor args).
 * `binding` holds {accountCode, hashLadderAccountCode, accountFactory,
 * hashLadderAccountFactory, securityModeRegistry, accountReadinessRegistry}.
 */
export function boundAccount(binding, algorithm, publicKey, salt) {
  const args = encodeAbiParameters(
    [{ type: 'bytes' }, { type: 'address' }, { type: 'address' }],
    [publicKey, binding.securityModeRegistry, binding.accountReadinessRegistry],
  );
  const ladder = algorithm === 2;
  return getContractAddress({
    opcode: 'CREATE2',
    from: ladder ? binding.hashLadderAccountFactory : binding.accountFactory,
    salt,
    bytecode: concat([ladder ? binding.hashLadderAccountCode : binding.accountCode, args]),
  });
}

/** Decodes `0x54 || rlp([15 fields])`; structural faults go to `problems`. */
export function decodeEnvelope(raw, problems = []) {
  if (!raw.startsWith(TX_TYPE)) {
    problems.push('type byte is not 0x54');
    return { problems };
  }
  const body = `0x${raw.slice(4)}`;
  let items;
  try {
    items = fromRlp(body, 'hex');
  } catch (error) {
    problems.push(`rlp: ${error.message.split('\n')[0]}`);
    return { problems };
  }
  if (!Array.isArray(items) || items.length !== 15) {
    problems.push('rlp: not a list of 15 fields');
    return { problems };
  }
  // The node must only accept the one canonical encoding of these fields.
  if (toRlp(items) !== body.toLowerCase()) problems.push('rlp: not canonical');
  const f = {};
  f.chainId = rlpInteger(items[0], 'chainId', problems);
  f.nonce = rlpInteger(items[1], 'nonce', problems);
  f.gasTipCap = rlpInteger(items[2], 'gasTipCap', problems);
  f.gasFeeCap = rlpInteger(items[3], 'gasFeeCap', problems);
  f.gas = rlpInteger(items[4], 'gas', problems);
  f.account = fixedBytes(items[5], 'account', 20, problems);
  f.factorySalt = fixedBytes(items[6], 'factorySalt', 32, problems);
  f.to = items[7] === '0x' ? null : fixedBytes(items[7], 'to', 20, problems);
  f.value = rlpInteger(items[8], 'value', problems);
  f.data = typeof items[9] === 'string' ? items[9] : (problems.push('data: a list'), '0x');
  f.accessList = items[10];
  if (!Array.isArray(f.accessList)) problems.push('accessList: not a list');
  f.pqAlgorithm = Number(rlpInteger(items[11], 'pqAlgorithm', problems));
  if (f.pqAlgorithm !== 1 && f.pqAlgorithm !== 2) problems.push(`pqAlgorithm: ${f.pqAlgorithm}`);
  f.pqPublicKey = fixedBytes(items[12], 'pqPublicKey', KEY_BYTES[f.pqAlgorithm] ?? -1, problems);
  f.policyVersion = rlpInteger(items[13], 'policyVersion', problems);
  if (f.policyVersion > 0xffffffffn) problems.push('policyVersion: not a uint32');
  f.pqSignature = fixedBytes(items[14], 'pqSignature', SIGNATURE_BYTES[f.pqAlgorithm] ?? -1, problems);
  return { items, fields: f, problems };
}

/** Keccak-256 of 0x54 || rlp(["TALOXEN_PQ_TX_V1", fields 1..14]). */
export function signingHash(items) {
  return keccak256(concat([TX_TYPE, toRlp([stringToHex(TX_CONTEXT), ...items.slice(0, 14)])]));
}

/** Re-encodes decoded items (after a test changed one). */
export function encodeEnvelope(items) {
  return concat([TX_TYPE, toRlp(items)]);
}

export function fieldIndex(name) {
  return FIELD_NAMES.indexOf(name);
}

const sameHex = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
const quantity = (text) => (typeof text === 'string' ? BigInt(text) : null);

/**
 * Every check of one accepted transaction. `reported` is the node's
 * eth_getTransactionByHash record, `hash` the hash the node knows it by.
 * Returns {problems, fields, signingHash}; no problem means it verifies.
 */
export function verifyAcceptedTransaction({ raw, hash, reported, chainId, binding }) {
  const problems = [];
  if (typeof raw !== 'string' || !/^0x([0-9a-f]{2})+$/.test(raw)) {
    return { problems: ['raw transaction missing or not lower-case hex'] };
  }
  if (keccak256(raw) !== hash.toLowerCase()) problems.push('hash: keccak256(raw) differs from the node hash');
  const decoded = decodeEnvelope(raw, problems);
  if (!decoded.fields) return { problems };
  const f = decoded.fields;

  // Fields against the node's own record of the transaction.
  const expect = (name, ok) => {
    if (!ok) problems.push(`field ${name} differs from eth_getTransactionByHash`);
  };
  expect('type', reported.type === TX_TYPE);
  expect('hash', sameHex(reported.hash, hash));
  expect('chainId', quantity(reported.chainId) === f.chainId && f.chainId === BigInt(chainId));
  expect('nonce', quantity(reported.nonce) === f.nonce);
  expect('from', sameHex(reported.from, f.account));
  expect('account', sameHex(reported.account, f.account));
  expect('to', f.to === null ? reported.to === null : sameHex(reported.to, f.to));
  expect('value', quantity(reported.value) === f.value);
  expect('input', typeof reported.input === 'string' && reported.input.toLowerCase() === f.data);
  expect('gas', quantity(reported.gas) === f.gas);
  expect('maxPriorityFeePerGas', quantity(reported.maxPriorityFeePerGas) === f.gasTipCap);
  expect('maxFeePerGas', quantity(reported.maxFeePerGas) === f.gasFeeCap);
  expect('accessList', Array.isArray(f.accessList) && JSON.stringify(reported.accessList) === JSON.stringify(f.accessList));
  expect('pqAlgorithm', quantity(reported.pqAlgorithm) === BigInt(f.pqAlgorithm));
  expect('policyVersion', quantity(reported.policyVersion) === f.policyVersion);
  // The node commits to the signing key as Keccak-256 of pqPublicKey.
  expect('signerCommitment', sameHex(reported.signerCommitment, keccak256(f.pqPublicKey)));
  if (f.gasTipCap > f.gasFeeCap) problems.push('fees: tip above the fee cap');

  const digest = signingHash(decoded.items);
  const message = bytesOf(digest);
  const signature = bytesOf(f.pqSignature);
  const publicKey = bytesOf(f.pqPublicKey);
  if (f.pqAlgorithm === 1) {
    let ok = false;
    try {
      ok = ml_dsa65.verify(signature, message, publicKey, { context: new TextEncoder().encode(TX_CONTEXT) });
    } catch {
      ok = false;
    }
    if (!ok) problems.push('signature: ML-DSA-65 verification failed');
  } else if (f.pqAlgorithm === 2) {
    // The leaf is the nonce minus the key's start nonce (its last 8 bytes).
    const startNonce = BigInt(`0x${f.pqPublicKey.slice(-16)}`);
    const leaf = f.nonce - startNonce;
    if (leaf < 0n || leaf >= BigInt(THL1_CAPACITY)) problems.push(`leaf: nonce outside the key (leaf ${leaf})`);
    else if (BigInt(signatureLeaf(signature)) !== leaf) problems.push('leaf: the signature is made at another leaf');
    if (!verifyTHL1(signature, message, publicKey.subarray(0, 64), TX_CONTEXT)) {
      problems.push('signature: THL-1 verification failed');
    }
  }

  if (f.policyVersion === 0n && binding) {
    let bound = null;
    try {
      bound = boundAccount(binding, f.pqAlgorithm, f.pqPublicKey, f.factorySalt);
    } catch (error) {
      problems.push(`binding: ${error.message.split('\n')[0]}`);
    }
    if (bound && !sameHex(bound, f.account)) problems.push('binding: account is not the CREATE2 address of key and salt');
  }
  return { problems, fields: f, signingHash: digest };
}

export const ACCOUNT_CONTEXT = 'TALOXEN_ACCOUNT_V1';
const accountAbi = parseAbi([
  'function executePQ(address target, uint256 value, bytes data, uint256 expectedNonce, bytes signature)',
  'function rotatePQKey(bytes newPQPublicKey, uint256 expectedNonce, bytes signature)',
]);

/**
 * For a call of a deployed ML-DSA-65 account on itself (executePQ or
 * rotatePQKey), rebuilds the authorisation message
 * abi.encode(operation, chainId, account, expectedNonce, abi.encode(arguments))
 * and verifies the inner signature with `controlKey` under
 * "TALOXEN_ACCOUNT_V1". Returns null for any other transaction.
 */
export function verifyAccountAuthorization(fields, chainId, controlKey) {
  if (fields.pqAlgorithm !== 1 || fields.to === null || fields.to.toLowerCase() !== fields.account.toLowerCase()) return null;
  let call;
  try {
    call = decodeFunctionData({ abi: accountAbi, data: fields.data });
  } catch {
    return null;
  }
  let operation;
  let argumentsBytes;
  let expectedNonce;
  let signature;
  if (call.functionName === 'executePQ') {
    const [target, value, data, nonce, sig] = call.args;
    operation = `${ACCOUNT_CONTEXT}:execute`;
    argumentsBytes = encodeAbiParameters([{ type: 'address' }, { type: 'uint256' }, { type: 'bytes' }], [target, value, data]);
    expectedNonce = nonce;
    signature = sig;
  } else {
    const [newKey, nonce, sig] = call.args;
    operation = `${ACCOUNT_CONTEXT}:rotate`;
    argumentsBytes = encodeAbiParameters([{ type: 'bytes' }], [newKey]);
    expectedNonce = nonce;
    signature = sig;
  }
  const message = encodeAbiParameters(
    [{ type: 'string' }, { type: 'uint256' }, { type: 'address' }, { type: 'uint256' }, { type: 'bytes' }],
    [operation, BigInt(chainId), fields.account, expectedNonce, argumentsBytes],
  );
  let ok = false;
  try {
    ok = ml_dsa65.verify(bytesOf(signature), bytesOf(message), bytesOf(controlKey), {
      context: new TextEncoder().encode(ACCOUNT_CONTEXT),
    });
  } catch {
    ok = false;
  }
  return { functionName: call.functionName, expectedNonce, ok };
}
