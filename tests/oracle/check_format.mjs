// Chain formats against viem: EIP-55 checksums, the TaloxenPQTxV1 RLP layout
// (raw transaction and signing hash rebuilt from the fields), CREATE2 account
// addresses with ABI-encoded constructor arguments, amount units and display
// rounding (the browser's own toFixed), number printing and UTF-8 text.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  concat,
  encodeAbiParameters,
  formatUnits,
  getAddress,
  getContractAddress,
  isAddress,
  keccak256,
  stringToHex,
  toRlp,
} from 'viem';
import { loadVectors } from './lib.mjs';

const { checksums, transactions, creation, accounts, amounts, numbers, texts } = loadVectors('format');

// RLP integer: big-endian bytes without leading zeros; zero is empty.
function rlpInt(value) {
  const n = BigInt(value);
  if (n === 0n) return '0x';
  const hex = n.toString(16);
  return `0x${hex.length % 2 ? '0' : ''}${hex}`;
}

function accountAddress(kind, publicKey, salt) {
  const args = encodeAbiParameters(
    [{ type: 'bytes' }, { type: 'address' }, { type: 'address' }],
    [publicKey, creation.securityModeRegistry, creation.accountReadinessRegistry],
  );
  const ladder = kind === 'hashLadder';
  const code = ladder ? creation.hashLadderAccount : creation.account;
  const from = ladder ? creation.hashLadderAccountFactory : creation.accountFactory;
  return {
    args,
    address: getContractAddress({ opcode: 'CREATE2', from, salt, bytecode: concat([code, args]) }),
  };
}

test('EIP-55 checksums and the short form match', () => {
  assert.ok(checksums.length >= 50);
  for (const c of checksums) {
    const expected = getAddress(c.lower);
    assert.equal(c.checksum, expected);
    assert.ok(isAddress(c.checksum, { strict: true }));
    assert.equal(c.short, `${expected.slice(0, 6)}...${expected.slice(-4)}`);
  }
});

test('TaloxenPQTxV1 raw transactions and signing hashes match a viem rebuild', () => {
  assert.ok(transactions.length >= 50);
  for (const v of transactions) {
    const f = v.fields;
    const items = [
      rlpInt(f.chainId),
      rlpInt(f.nonce),
      rlpInt(f.gasTipCap),
      rlpInt(f.gasFeeCap),
      rlpInt(f.gas),
      f.account.toLowerCase(),
      f.factorySalt,
      f.to === null ? '0x' : f.to.toLowerCase(),
      rlpInt(f.value),
      f.data,
      f.accessList.map((e) => [e.address.toLowerCase(), e.storageKeys]),
      rlpInt(f.pqAlgorithm),
      f.pqPublicKey,
      rlpInt(f.policyVersion),
    ];
    assert.equal(v.rawTransaction, concat(['0x54', toRlp([...items, f.pqSignature])]));
    const payload = toRlp([stringToHex('TALOXEN_PQ_TX_V1'), ...items]);
    assert.equal(v.signingHash, keccak256(concat(['0x54', payload])));
    for (const address of [f.account, f.to, ...f.accessList.map((e) => e.address)]) {
      if (address !== null) assert.equal(address, getAddress(address));
    }
    if (f.policyVersion === 0) {
      const kind = f.pqAlgorithm === 2 ? 'hashLadder' : 'mldsa65';
      assert.equal(f.account, accountAddress(kind, f.pqPublicKey, f.factorySalt).address);
    }
  }
});

test('CREATE2 account addresses, constructor arguments and commitments match', () => {
  for (const a of accounts) {
    const { args, address } = accountAddress(a.kind, a.publicKey, a.factorySalt);
    assert.equal(a.constructorArgs, args);
    assert.equal(a.address, address);
    if (a.kind === 'mldsa65') assert.equal(a.controlCommitment, keccak256(a.publicKey));
  }
});

test('the embedded creation codes are the data files byte for byte', () => {
  const files = {
    account: '../../core/protocol/data/taloxen_account_creation_code.hex',
    hashLadderAccount: '../../core/protocol/data/taloxen_hash_ladder_account_creation_code.hex',
  };
  assert.equal((creation.account.length - 2) / 2, 11241);
  assert.equal((creation.hashLadderAccount.length - 2) / 2, 8535);
  for (const [name, path] of Object.entries(files)) {
    const text = readFileSync(new URL(path, import.meta.url), 'utf8').replace(/\s+/g, '').toLowerCase();
    // A network build may point at its own files; compare with ours only when
    // the build embedded the devnet placeholder (PUSH1 0 DUP1 REVERT "TALOXEN DEVNET").
    if (creation[name].startsWith('0x600080fd54414c4f58454e204445564e4554')) {
      assert.equal(creation[name], `0x${text.replace(/^0x/, '')}`, name);
    }
  }
});

test('unit formatting and display rounding match viem and the engine toFixed', () => {
  for (const a of amounts) {
    const units = formatUnits(BigInt(a.value), a.decimals);
    assert.equal(a.units, units, `${a.value} / 10^${a.decimals}`);
    const number = Number(units);
    const expected = Number.isFinite(number) ? number.toFixed(a.fractionDigits) : units;
    assert.equal(a.display, expected, `${units} to ${a.fractionDigits} digits`);
  }
});

test('number printing matches String and toFixed', () => {
  const view = new DataView(new ArrayBuffer(8));
  for (const n of numbers) {
    view.setBigUint64(0, BigInt(n.bits));
    const x = view.getFloat64(0);
    assert.equal(n.string, String(x), `bits ${n.bits}`);
    assert.equal(n.fixed, x.toFixed(n.digits), `${String(x)} to ${n.digits} digits`);
  }
});

test('text to hex matches viem stringToHex', () => {
  for (const t of texts) assert.equal(t.hex, stringToHex(t.text));
});
