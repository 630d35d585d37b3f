// The whole wallet driven headless through the real program's --session mode
// against the devnet: an encrypted ML-DSA-65 profile, direct native and token
// sends while the account is undeployed, faucet + deployment, authorised
// sends, a failed send, speed-up and cancel through the mempool, a key
// rotation; then a hash-based (THL-1) account with its sends, refusals and
// rotation. Every step checks the command's answer, the snapshot's published
// state and the chain itself. The hashes of every transaction the wallet sent
// are written to TALOXEN_JOURNEY_RECORD for verify_accepted.mjs.
//
// Run by run_session_journey.sh, which starts the devnet and sets the
// environment (throwaway HOME, file vault, endpoint variables).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { encodeFunctionData, erc20Abi, getAddress, keccak256, toFunctionSelector } from 'viem';
import { boundAccount, readCreationCode } from './pq_tx_verify.mjs';
import { jsonRpc } from './lib.mjs';

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run through run_session_journey.sh`);
  return value;
}

const ready = JSON.parse(readFileSync(requireEnv('TALOXEN_DEVNET_READY'), 'utf8'));
const rpcUrl = `http://127.0.0.1:${ready.ports.gateway}/rpc`;
const faucetUrl = `http://127.0.0.1:${ready.ports.faucet}`;
const vaultDir = requireEnv('SNAP_USER_DATA');

const PASSCODE = 'journey passcode 7d1c';
const ZERO_ADDRESS = `0x${'0'.repeat(40)}`;
const ZERO_HASH = `0x${'0'.repeat(64)}`;
const DEAD = '0x000000000000000000000000000000000000dEaD';
const BOB = getAddress('0x00000000000000000000000000000000000b0b01');
const TDT = getAddress('0x7a10000000000000000000000000000000000001');
const TLX = 10n ** 18n;
const EXECUTE_PQ = toFunctionSelector('function executePQ(address,uint256,bytes,uint256,bytes)');
const ladderRefusal =
  'A hash-based account cannot speed up or cancel a transaction: a second signature at the same nonce would weaken its one-time key. Wait for it to confirm.';
const ladderDeployRefusal = 'A hash-based account deploys itself the first time its key is rotated; nothing to do now.';

// ---- the devnet, read directly ------------------------------------------------------

const rpc = (method, params) => jsonRpc(rpcUrl, method, params);
const balance = async (address) => BigInt(await rpc('eth_getBalance', [address, 'latest']));
async function tokenBalance(token, owner) {
  const data = encodeFunctionData({ abi: erc20Abi, functionName: 'balanceOf', args: [owner] });
  return BigInt(await rpc('eth_call', [{ to: token, data }, 'latest']));
}
const transferData = (to, amount) => encodeFunctionData({ abi: erc20Abi, functionName: 'transfer', args: [to, amount] });
const mempool = () => rpc('devnet_pendingTransactions');
const mine = () => rpc('devnet_mine');
// The relayer (which mines at once) refuses the next submission, so the
// wallet hands it to the node, where it waits in the mempool until mined.
const queueNextSubmission = () => rpc('devnet_failNextSubmissions', [1, 'relayer busy']);

// ---- the wallet program -------------------------------------------------------------

class WalletSession {
  constructor(binary) {
    this.child = spawn(binary, ['--session'], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.waiting = new Map();
    this.nextId = 1;
    this.events = [];
    this.lines = [];
    this.badLines = [];
    this.stderr = '';
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  onLine(line) {
    this.lines.push(line);
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      this.badLines.push(line);
      return;
    }
    if ('event' in message) {
      this.events.push(message);
      return;
    }
    const resolve = this.waiting.get(message.id);
    if (resolve) {
      this.waiting.delete(message.id);
      resolve(message);
    }
  }

  request(command, args = {}, timeoutMs = 240_000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`${command}: no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiting.set(id, (message) => {
        clearTimeout(timer);
        resolve(message);
      });
      this.child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  async call(command, args) {
    const answer = await this.request(command, args);
    if (answer.ok !== true) throw new Error(`${command} failed: ${answer.error}`);
    return answer.result;
  }

  async refused(command, args) {
    const answer = await this.request(command, args);
    if (answer.ok !== false) throw new Error(`${command} succeeded: ${JSON.stringify(answer.result).slice(0, 300)}`);
    assert.equal(typeof answer.error, 'string');
    return answer.error;
  }

  async end() {
    this.child.stdin.end();
    return this.exited;
  }
}

// ---- the journey --------------------------------------------------------------------

const transactions = []; // every transaction hash the wallet reported
function remember(hash, label, extra) {
  assert.match(hash, /^0x[0-9a-f]{64}$/, `${label}: transaction hash`);
  transactions.push({ hash, label, expect: 'mined', ...extra });
}

const sameHex = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();

test('the wallet end to end through --session against the devnet', { timeout: 900_000 }, async (t) => {
  const session = new WalletSession(requireEnv('TALOXEN_WALLET_BIN'));
  let broken = null;
  async function step(name, body) {
    await t.test(name, { skip: broken ? `skipped after the failed step "${broken}"` : false }, async () => {
      try {
        await body();
      } catch (error) {
        broken = name;
        throw error;
      }
    });
  }

  let chainId;
  let id; // the snapshot
  let binding;
  const snapshot = {
    get: () => session.call('snapshot_get', { id }),
    act: (action, args) => session.call('snapshot_action', { id, action, ...(args === undefined ? {} : { args }) }),
    refuse: (action, args) => session.refused('snapshot_action', { id, action, ...(args === undefined ? {} : { args }) }),
    async waitFor(predicate, what, timeoutMs = 60_000) {
      const end = Date.now() + timeoutMs;
      let state;
      for (;;) {
        state = await snapshot.get();
        if (predicate(state)) return state;
        if (Date.now() > end) assert.fail(`snapshot never showed ${what}; last state: ${JSON.stringify(state).slice(0, 1500)}`);
        await new Promise((r) => setTimeout(r, 250));
      }
    },
    // Published states of this snapshot since event index `mark`.
    publishedSince: (mark) =>
      session.events.slice(mark).filter((e) => e.event === 'account-snapshot' && e.payload.id === id).map((e) => e.payload.snapshot),
  };
  const key = (address) => ({ chainId, accountAddress: address });
  const localActivity = (address) => session.call('list_wallet_activity', key(address));
  const pendingList = (address) => session.call('list_pending_transactions', key(address));
  const findHash = (list, hash) => list.find((item) => sameHex(item.hash, hash));
  async function receiptOf(hash) {
    const receipt = await rpc('eth_getTransactionReceipt', [hash]);
    assert.ok(receipt, `no receipt for ${hash}`);
    return receipt;
  }
  // Sends through the snapshot and checks what every send must show.
  async function send(request, expected) {
    const mark = session.events.length;
    const receipt = await snapshot.act('sendPQTransfer', request);
    assert.equal(receipt.status, expected.status, JSON.stringify(receipt));
    assert.ok(sameHex(receipt.target ?? request.target, request.target));
    const state = await snapshot.get();
    assert.equal(state.pqTxStatus, 'success');
    assert.equal(state.pqTxReceipt.transactionHash, receipt.transactionHash);
    assert.ok(
      snapshot.publishedSince(mark).some((s) => s.pqTxStatus === 'requesting'),
      'the send published a "requesting" state first',
    );
    assert.ok(findHash(state.activity, receipt.transactionHash), 'the send is in the published activity');
    const local = findHash(await localActivity(state.activeAddress), receipt.transactionHash);
    assert.ok(local, 'the send is in the account log');
    assert.equal(local.type, 'send');
    assert.equal(local.direction, 'sent');
    assert.equal(local.status, expected.status);
    assert.equal(local.title, expected.title);
    if (expected.detail) assert.equal(local.detail, expected.detail);
    assert.equal(local.badge, expected.status === 'pending' ? 'Pending' : 'PQ Native');
    assert.equal(local.fee, 'TLX gas');
    return { receipt, state, local };
  }

  let mldsa = {}; // address, keys
  let ladder = {};

  await step('the configured network is the devnet; its RPC URL is set as the override', async () => {
    chainId = await session.call('configured_chain_id');
    assert.equal(chainId, ready.chainId);
    const override = await session.call('set_builtin_rpc_override', { chainId, url: rpcUrl });
    assert.ok(JSON.stringify(override).includes(rpcUrl), JSON.stringify(override));
    assert.equal(await session.call('builtin_rpc_override', { chainId }), rpcUrl);
    const network = await session.call('taloxen_network_config', { chainId });
    const contracts = network.contracts;
    // The hash-ladder factory is not part of the network record; the core's
    // constants header is its one source.
    const header = readFileSync(new URL('../../core/protocol/network_profiles.h', import.meta.url), 'utf8');
    const ladderFactory = /TALOXEN_HASH_LADDER_ACCOUNT_FACTORY\s*=\s*"(0x[0-9a-fA-F]{40})"/.exec(header);
    assert.ok(contracts?.accountFactory && ladderFactory, 'factory addresses');
    binding = {
      accountCode: readCreationCode(requireEnv('TALOXEN_ACCOUNT_CREATION_CODE_FILE')),
      hashLadderAccountCode: readCreationCode(requireEnv('TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE_FILE')),
      accountFactory: contracts.accountFactory,
      hashLadderAccountFactory: ladderFactory[1],
      securityModeRegistry: contracts.securityModeRegistry,
      accountReadinessRegistry: contracts.accountReadinessRegistry,
    };
  });

  await step('without a profile the snapshot ends in the fallback state', async () => {
    ({ id } = await session.call('snapshot_open'));
    assert.match(id, /^snapshot-/);
    const state = await snapshot.waitFor((s) => s.status !== 'loading', 'a finished load');
    assert.equal((await session.call('get_wallet_boot_state', { chainId })).status, 'no-wallet');
    assert.equal(state.status, 'fallback');
    assert.equal(state.error, 'No Taloxen Account profile found. Create or restore a wallet first.');
    assert.equal(state.walletStatus, 'no-wallet');
    assert.equal(state.activeAddress, ZERO_ADDRESS);
    assert.equal(state.deploymentLabel, 'No wallet');
    assert.equal(state.balanceLabel, '\u2014 TLX');
    assert.equal(state.chainId, chainId);
    assert.equal(state.isTaloxenDevnet, true);
  });

  await step('an encrypted ML-DSA-65 profile in the file vault', async () => {
    assert.equal(await session.refused('create_encrypted_wallet_profile', { passcode: 'short', chainId }), 'Wallet passcode must be at least 8 characters.');
    const preview = await session.call('create_encrypted_wallet_profile', { passcode: PASSCODE, chainId });
    assert.equal(preview.chainId, chainId);
    assert.equal(preview.accountAddress, getAddress(preview.accountAddress));
    assert.equal(preview.keyVersion, 1);
    // The address is the CREATE2 binding of the deployment key, rebuilt here.
    assert.equal(boundAccount(binding, 1, preview.deploymentPublicKey, preview.deploymentSalt), preview.accountAddress);
    // Creating a profile is not a store change screens reload on (onboarding
    // moves on to the home screen, which loads afresh): reload explicitly.
    await snapshot.act('refresh');
    const state = await snapshot.waitFor((s) => s.status === 'live', '"live" after the profile was created');
    assert.equal(state.walletStatus, 'unlocked');
    assert.equal(state.activeAddress, preview.accountAddress);
    assert.equal(state.keyType, 'mldsa65');
    assert.equal(state.deploymentLabel, 'Counterfactual');
    assert.equal(state.account.deployed, false);
    assert.equal(state.account.security.mode, 'PQ Native');
    assert.equal(state.balanceNative, '0.0000');
    assert.equal(state.pqProfile.currentKey.publicKey, preview.deploymentPublicKey);
    assert.equal(Object.keys(state.pqProfile.currentKey).join(), 'publicKey');
    assert.ok(sameHex(state.pqAccount.accountAddress, preview.accountAddress));
    mldsa = { address: preview.accountAddress, key: preview.deploymentPublicKey };
    // The profile is in the file vault, encrypted.
    const files = readdirSync(join(vaultDir, 'vault'), { recursive: true }).map((f) => join(vaultDir, 'vault', f));
    const stored = files.filter((f) => statSync(f).isFile()).map((f) => readFileSync(f, 'utf8'));
    assert.ok(stored.length > 0, 'vault files');
    for (const text of stored) {
      assert.ok(!text.includes('privateKey') && !text.includes(PASSCODE), 'vault text is encrypted');
    }
  });

  await step('a faucet grant without deployment (test set-up) funds coins and test tokens', async () => {
    const response = await fetch(`${faucetUrl}/faucet/request`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ address: mldsa.address }),
    });
    const grant = await response.json();
    assert.equal(grant.ok, true, JSON.stringify(grant));
    assert.equal(grant.deployed, false);
    await snapshot.act('refresh');
    const state = await snapshot.get();
    assert.equal(state.balanceNative, '10.0000');
    assert.equal(state.balanceLabel, '10.0000 TLX');
    assert.equal(state.deploymentLabel, 'Counterfactual');
    assert.equal(await tokenBalance(TDT, mldsa.address), 100n * TLX);
  });

  await step('undeployed: a direct native send', async () => {
    const before = await balance(DEAD);
    const { receipt } = await send(
      { target: DEAD, valueWei: '10000000000000000' },
      { status: 'success', title: 'Sent 0.0100 TLX', detail: 'To 0x0000...dEaD' },
    );
    assert.equal(receipt.nonce, '0');
    assert.equal((await balance(DEAD)) - before, 10n ** 16n);
    const entry = findHash(await pendingList(mldsa.address), receipt.transactionHash);
    assert.equal(entry.signature, '0x', 'a direct call carries no account authorisation');
    assert.equal(entry.state, 'success');
    // A direct call goes from the account straight to the target.
    const tx = await rpc('eth_getTransactionByHash', [receipt.transactionHash]);
    assert.ok(sameHex(tx.to, DEAD) && tx.value === '0x2386f26fc10000', JSON.stringify(tx));
    assert.equal((await receiptOf(receipt.transactionHash)).status, '0x1');
    assert.equal(await rpc('eth_getCode', [mldsa.address, 'latest']), '0x');
    remember(receipt.transactionHash, 'direct native send', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('undeployed: a direct ERC-20 transfer of the devnet token', async () => {
    const amount = 25n * 10n ** 17n;
    const data = await session.call('encode_erc20_transfer', { to: BOB, amount: amount.toString() });
    assert.equal(data, transferData(BOB, amount));
    const { receipt } = await send({ target: TDT, valueWei: '0', data }, { status: 'success', title: 'Contract call' });
    const tx = await rpc('eth_getTransactionByHash', [receipt.transactionHash]);
    assert.ok(sameHex(tx.to, TDT) && tx.input === data, JSON.stringify(tx));
    assert.equal(await tokenBalance(TDT, BOB), amount);
    assert.equal(await session.call('read_erc20_balance', { token: TDT, owner: BOB, chainId, rpcUrl }), amount.toString());
    remember(receipt.transactionHash, 'direct token transfer', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('the faucet funds and deploys; a second deployment succeeds as a no-op', async () => {
    await snapshot.act('requestFaucet');
    let state = await snapshot.get();
    assert.equal(state.faucetStatus, 'success', state.faucetError);
    assert.equal(state.faucetReceipt.deployed, true);
    assert.equal(state.deploymentLabel, 'Deployed');
    assert.equal(state.account.deployed, true);
    const funded = (await localActivity(mldsa.address)).find((item) => item.title === 'Faucet funded account');
    assert.ok(funded);
    assert.equal(funded.amountLabel, '10.0000 TLX');
    assert.equal(funded.hash, state.faucetReceipt.hash);
    assert.equal(funded.direction, 'received');
    assert.notEqual(await rpc('eth_getCode', [mldsa.address, 'latest']), '0x');
    const control = await rpc('taloxen_getAccountControl', [mldsa.address]);
    assert.equal(control.deployed, true);
    assert.ok(sameHex(control.commitment, keccak256(mldsa.key)));
    assert.equal(control.policyVersion, 0);
    await snapshot.act('deployPQAccount');
    state = await snapshot.get();
    assert.equal(state.deployStatus, 'success', state.deployError);
  });

  await step('deployed: an authorised native send', async () => {
    const before = await balance(DEAD);
    const { receipt } = await send({ target: DEAD, valueWei: '20000000000000000' }, { status: 'success', title: 'Sent 0.0200 TLX' });
    assert.equal((await balance(DEAD)) - before, 2n * 10n ** 16n);
    const entry = findHash(await pendingList(mldsa.address), receipt.transactionHash);
    assert.notEqual(entry.signature, '0x');
    assert.equal(entry.accountNonce, '0');
    const tx = await rpc('eth_getTransactionByHash', [receipt.transactionHash]);
    assert.ok(sameHex(tx.to, mldsa.address) && tx.input.startsWith(EXECUTE_PQ), 'executePQ on the account itself');
    remember(receipt.transactionHash, 'authorised native send', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('deployed: an authorised token transfer with its own activity texts', async () => {
    const amount = 125n * 10n ** 16n;
    const before = await tokenBalance(TDT, BOB);
    const { receipt, local } = await send(
      { target: TDT, valueWei: '0', data: transferData(BOB, amount), title: 'Sent 1.25 TDT', asset: 'TDT', amountLabel: '1.25 TDT' },
      { status: 'success', title: 'Sent 1.25 TDT' },
    );
    assert.equal(local.asset, 'TDT');
    assert.equal(local.amountLabel, '1.25 TDT');
    assert.equal((await tokenBalance(TDT, BOB)) - before, amount);
    assert.equal(findHash(await pendingList(mldsa.address), receipt.transactionHash).accountNonce, '1');
    remember(receipt.transactionHash, 'authorised token transfer', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('a transfer included but reverted is an error, not a success', async () => {
    const huge = BigInt(`0xf${'0'.repeat(63)}`);
    const message = await snapshot.refuse('sendPQTransfer', { target: TDT, valueWei: '0', data: transferData(DEAD, huge) });
    assert.equal(message, 'The transaction was included but failed; the transfer did not happen.');
    const state = await snapshot.get();
    assert.equal(state.pqTxStatus, 'error');
    const [latest] = await localActivity(mldsa.address);
    assert.equal(latest.status, 'failed');
    assert.equal((await receiptOf(latest.hash)).status, '0x0');
    remember(latest.hash, 'reverted token transfer', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0, expect: 'failed' });
  });

  await step('speed-up: the replacement takes the nonce, the original is marked replaced', async () => {
    await queueNextSubmission();
    const { receipt } = await send({ target: DEAD, valueWei: '1000000000000000' }, { status: 'pending', title: 'Sent 0.0010 TLX' });
    const slow = receipt.transactionHash;
    assert.deepEqual(await mempool(), [slow]);
    let state = await snapshot.get();
    assert.equal(findHash(state.pending, slow)?.state, 'pending');
    await queueNextSubmission();
    const faster = await snapshot.act('speedUpTransaction', { hash: slow });
    assert.deepEqual(await mempool(), [faster.transactionHash], 'the devnet replaced the original');
    const list = await pendingList(mldsa.address);
    const original = findHash(list, slow);
    const speedUp = findHash(list, faster.transactionHash);
    assert.equal(speedUp.kind, 'speed-up');
    assert.equal(speedUp.title, `${original.title} (sped up)`);
    assert.equal(speedUp.replaces, slow);
    assert.equal(speedUp.nativeTransactionNonce, original.nativeTransactionNonce);
    assert.equal(BigInt(speedUp.gasTipCap), (BigInt(original.gasTipCap) * 115n + 99n) / 100n);
    assert.equal(BigInt(speedUp.gasFeeCap), (BigInt(original.gasFeeCap) * 115n + 99n) / 100n);
    await mine();
    await snapshot.act('refresh');
    const after = await pendingList(mldsa.address);
    assert.equal(findHash(after, slow).state, 'replaced');
    assert.equal(findHash(after, faster.transactionHash).state, 'success');
    // The refresh answers once the published state shows the new states,
    // although its load announced the change and was superseded.
    state = await snapshot.get();
    assert.equal(state.status, 'live');
    assert.equal(findHash(state.pending, slow)?.state, 'replaced');
    assert.equal(findHash(state.pending, faster.transactionHash)?.state, 'success');
    assert.equal(await rpc('eth_getTransactionByHash', [slow]), null);
    assert.equal((await receiptOf(faster.transactionHash)).status, '0x1');
    transactions.push({ hash: slow, label: 'original of the speed-up', expect: 'replaced' });
    remember(faster.transactionHash, 'speed-up', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('cancel: a zero-value call to the account itself takes the nonce', async () => {
    const before = await balance(DEAD);
    await queueNextSubmission();
    const { receipt } = await send({ target: DEAD, valueWei: '1000000000000000' }, { status: 'pending', title: 'Sent 0.0010 TLX' });
    const doomed = receipt.transactionHash;
    await queueNextSubmission();
    const cancel = await snapshot.act('cancelTransaction', { hash: doomed });
    assert.deepEqual(await mempool(), [cancel.transactionHash]);
    const list = await pendingList(mldsa.address);
    const entry = findHash(list, cancel.transactionHash);
    assert.equal(entry.kind, 'cancel');
    assert.equal(entry.title, `Cancel: ${findHash(list, doomed).title}`);
    assert.ok(sameHex(entry.target, mldsa.address));
    assert.equal(entry.valueWei, '0');
    assert.equal(entry.data, '0x');
    assert.equal(entry.replaces, doomed);
    await mine();
    await snapshot.act('refresh');
    const after = await pendingList(mldsa.address);
    assert.equal(findHash(after, doomed).state, 'replaced');
    assert.equal(findHash(after, cancel.transactionHash).state, 'success');
    assert.equal(await balance(DEAD), before, 'the cancelled transfer never happened');
    transactions.push({ hash: doomed, label: 'cancelled send', expect: 'replaced' });
    remember(cancel.transactionHash, 'cancel', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('a cancel after inclusion fails with its message and submits nothing', async () => {
    await queueNextSubmission();
    const { receipt } = await send({ target: DEAD, valueWei: '1000000000000000' }, { status: 'pending', title: 'Sent 0.0010 TLX' });
    await mine();
    const count = await rpc('eth_getTransactionCount', [mldsa.address, 'pending']);
    assert.equal(
      await snapshot.refuse('cancelTransaction', { hash: receipt.transactionHash }),
      'The original transaction was already included; it can no longer be cancelled.',
    );
    assert.equal(await rpc('eth_getTransactionCount', [mldsa.address, 'pending']), count);
    assert.deepEqual(await mempool(), []);
    assert.equal(await snapshot.refuse('speedUpTransaction', { hash: `0x${'a'.repeat(64)}` }), 'Pending transaction not found.');
    await snapshot.act('refresh');
    assert.equal(await snapshot.refuse('speedUpTransaction', { hash: receipt.transactionHash }), 'This transaction is no longer pending.');
    remember(receipt.transactionHash, 'send included before its cancel', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
  });

  await step('ML-DSA-65 key rotation; the new key signs the next send', async () => {
    const rotation = await snapshot.act('rotatePQKey');
    assert.equal(rotation.status, 'success', JSON.stringify(rotation));
    assert.notEqual(rotation.newPublicKey, mldsa.key);
    assert.equal(rotation.newPublicKeyCommitment, keccak256(rotation.newPublicKey));
    const state = await snapshot.get();
    assert.equal(state.pqRotateStatus, 'success');
    assert.equal(state.pqCurrentPublicKeyCommitment, rotation.newPublicKeyCommitment);
    assert.equal(state.pqProfile.currentKey.publicKey, rotation.newPublicKey);
    assert.equal(state.pqProfile.keyVersion, 2);
    const [latest] = await localActivity(mldsa.address);
    assert.equal(latest.title, 'PQ key rotated');
    assert.match(latest.detail, /^ML-DSA key v2 is active/);
    assert.equal(latest.status, 'success');
    const control = await rpc('taloxen_getAccountControl', [mldsa.address]);
    assert.ok(sameHex(control.commitment, rotation.newPublicKeyCommitment));
    assert.equal(control.policyVersion, 1);
    remember(rotation.transactionHash, 'ML-DSA-65 rotation', { algorithm: 1, signerKey: mldsa.key, policyVersion: 0 });
    mldsa.key = rotation.newPublicKey;
    const { receipt } = await send({ target: DEAD, valueWei: '5000000000000000' }, { status: 'success', title: 'Sent 0.0050 TLX' });
    remember(receipt.transactionHash, 'send with the rotated key', { algorithm: 1, signerKey: mldsa.key, policyVersion: 1 });
  });

  await step('a rotation that reverts keeps the old key in control, and it still signs', async () => {
    // A transfer waiting in the mempool takes the account nonce the rotation
    // is authorised for; the relayer mines both, the rotation reverts.
    await queueNextSubmission();
    const { receipt: competing } = await send({ target: DEAD, valueWei: '1000' }, { status: 'pending', title: 'Sent 0.0000 TLX' });
    assert.equal(await snapshot.refuse('rotatePQKey'), 'The rotation transaction failed. The current ML-DSA key stays in control.');
    const state = await snapshot.get();
    assert.equal(state.pqRotateStatus, 'error');
    assert.equal(state.pqProfile.currentKey.publicKey, mldsa.key);
    assert.equal(state.pqProfile.keyVersion, 2);
    const [latest] = await localActivity(mldsa.address);
    assert.equal(latest.title, 'PQ key rotated');
    assert.equal(latest.status, 'failed');
    assert.equal((await receiptOf(competing.transactionHash)).status, '0x1');
    const control = await rpc('taloxen_getAccountControl', [mldsa.address]);
    assert.ok(sameHex(control.commitment, keccak256(mldsa.key)), 'the old key is still the control key');
    assert.equal(control.policyVersion, 1);
    remember(competing.transactionHash, 'transfer ahead of the rotation', { algorithm: 1, signerKey: mldsa.key, policyVersion: 1 });
    if (latest.hash) {
      assert.equal((await receiptOf(latest.hash)).status, '0x0');
      remember(latest.hash, 'reverted rotation', { algorithm: 1, signerKey: mldsa.key, policyVersion: 1, expect: 'failed' });
    }
    const { receipt } = await send({ target: DEAD, valueWei: '2000000000000000' }, { status: 'success', title: 'Sent 0.0020 TLX' });
    remember(receipt.transactionHash, 'send with the key kept after the failed rotation', { algorithm: 1, signerKey: mldsa.key, policyVersion: 1 });
  });

  await step('a hash-based account: network upgrade, creation and switch', async () => {
    let active = await session.call('is_hash_ladder_active', { chainId, rpcUrl });
    if (!active.active) {
      await rpc('devnet_setHashLadderActivation', [0]);
      active = await session.call('is_hash_ladder_active', { chainId, rpcUrl });
    }
    assert.equal(active.active, true);
    const entry = await session.call('create_account', { keyType: 'hash-ladder', label: 'Ladder', chainId });
    assert.equal(entry.kind, 'pq');
    await session.call('set_active_account', { id: entry.id, chainId });
    const state = await snapshot.waitFor((s) => s.status === 'live' && s.keyType === 'hash-ladder', 'the hash-based account');
    assert.equal(state.walletStatus, 'unlocked');
    assert.equal(state.account.label, 'Ladder');
    const accountKey = state.pqProfile.hashLadder.accountKey;
    assert.match(accountKey, /^0x[0-9a-f]{144}$/);
    assert.ok(accountKey.endsWith('0'.repeat(16)), 'the first key starts at nonce 0');
    assert.equal(boundAccount(binding, 2, accountKey, ZERO_HASH), state.activeAddress);
    assert.deepEqual(
      { nonce: state.hashLadderStatus.nonce, startNonce: state.hashLadderStatus.startNonce, signaturesLeft: state.hashLadderStatus.signaturesLeft },
      { nonce: 0, startNonce: 0, signaturesLeft: 65536 },
    );
    assert.equal(state.hashLadderStatus.isControlKey, true);
    assert.equal(state.hashLadderStatus.deployed, false);
    assert.equal(state.pqAccount.salt, ZERO_HASH);
    assert.equal(state.pqAccount.publicKey, accountKey);
    assert.equal(state.pqAccount.publicKeyCommitment, keccak256(accountKey));
    assert.deepEqual(state.pending, []);
    ladder = { address: state.activeAddress, key: accountKey };
  });

  await step('hash-based: the faucet funds without deploying', async () => {
    await snapshot.act('requestFaucet');
    const state = await snapshot.get();
    assert.equal(state.faucetStatus, 'success', state.faucetError);
    assert.equal(state.balanceNative, '10.0000');
    assert.equal(state.deploymentLabel, 'Counterfactual');
    assert.equal(await rpc('eth_getCode', [ladder.address, 'latest']), '0x');
    assert.equal(await tokenBalance(TDT, ladder.address), 100n * TLX);
  });

  await step('hash-based: a native send stays pending, is tracked to its end, cannot be replaced', async () => {
    const before = await balance(DEAD);
    const { receipt, local } = await send(
      { target: DEAD, valueWei: '3000000000000000' },
      { status: 'pending', title: 'Sent 0.0030 TLX', detail: 'To 0x0000...dEaD' },
    );
    assert.equal(receipt.blockNumber, '');
    assert.equal(receipt.nonce, '0');
    assert.equal(local.security, 'THL-1 hash-based signature');
    // Tracked like any send, so the poll settles it; it still cannot be replaced.
    assert.deepEqual((await pendingList(ladder.address)).map((p) => p.hash), [receipt.transactionHash]);
    assert.equal(await snapshot.refuse('speedUpTransaction', { hash: receipt.transactionHash }), ladderRefusal);
    assert.equal(await snapshot.refuse('cancelTransaction', { hash: receipt.transactionHash }), ladderRefusal);
    await snapshot.act('deployPQAccount');
    assert.equal((await snapshot.get()).deployError, ladderDeployRefusal);
    assert.deepEqual(await mempool(), [receipt.transactionHash]);
    await mine();
    assert.equal((await receiptOf(receipt.transactionHash)).status, '0x1');
    assert.equal((await balance(DEAD)) - before, 3n * 10n ** 15n);
    await session.call('refresh_pending_statuses', { chainId, accountAddress: ladder.address, rpcUrl });
    assert.deepEqual((await pendingList(ladder.address)).map((p) => p.state), ['success']);
    await snapshot.act('refresh');
    const after = await snapshot.get();
    assert.equal(after.hashLadderStatus.nonce, 1);
    assert.equal(after.hashLadderStatus.signaturesLeft, 65535);
    remember(receipt.transactionHash, 'THL-1 native send', { algorithm: 2, signerKey: ladder.key, policyVersion: 0 });
  });

  await step('hash-based: a token transfer', async () => {
    const amount = 5n * 10n ** 17n;
    const before = await tokenBalance(TDT, BOB);
    const { receipt } = await send(
      { target: TDT, valueWei: '0', data: transferData(BOB, amount), title: 'Sent 0.5 TDT', asset: 'TDT', amountLabel: '0.5 TDT' },
      { status: 'pending', title: 'Sent 0.5 TDT' },
    );
    assert.equal(receipt.nonce, '1');
    await mine();
    assert.equal((await receiptOf(receipt.transactionHash)).status, '0x1');
    assert.equal((await tokenBalance(TDT, BOB)) - before, amount);
    remember(receipt.transactionHash, 'THL-1 token transfer', { algorithm: 2, signerKey: ladder.key, policyVersion: 0 });
  });

  await step('hash-based: the first rotation deploys the account and installs the next key', async () => {
    // The rotation waits for its two transactions; blocks come on a timer now.
    await rpc('devnet_setBlockTime', [200]);
    let rotation;
    try {
      rotation = await snapshot.act('rotatePQKey');
    } finally {
      await rpc('devnet_setBlockTime', [0]);
    }
    assert.equal(rotation.status, 'success', JSON.stringify(rotation));
    // Deployment at nonce 2, rotation at nonce 3: the new key starts at 4.
    assert.match(rotation.newPublicKey, /^0x[0-9a-f]{144}$/);
    assert.equal(BigInt(`0x${rotation.newPublicKey.slice(-16)}`), 4n);
    assert.notEqual(rotation.newPublicKey.slice(0, 130), ladder.key.slice(0, 130));
    assert.equal(rotation.newPublicKeyCommitment, keccak256(rotation.newPublicKey));
    const state = await snapshot.get();
    assert.equal(state.pqRotateStatus, 'success');
    assert.equal(state.pqProfile.hashLadder.accountKey, rotation.newPublicKey);
    const [latest] = await localActivity(ladder.address);
    assert.equal(latest.title, 'Hash-based key rotated');
    assert.match(latest.detail, /^Key v\d+ active, 65,536 signatures/);
    assert.equal(latest.status, 'success');
    assert.equal(latest.security, 'THL-1 hash-based rotation');
    const control = await rpc('taloxen_getAccountControl', [ladder.address]);
    assert.equal(control.deployed, true);
    assert.ok(sameHex(control.commitment, rotation.newPublicKeyCommitment));
    assert.equal(control.policyVersion, 1);
    await snapshot.act('refresh');
    const after = await snapshot.get();
    assert.equal(after.deploymentLabel, 'Deployed');
    assert.equal(after.hashLadderStatus.startNonce, 4);
    assert.equal(after.hashLadderStatus.nonce, 4);
    assert.equal(after.hashLadderStatus.signaturesLeft, 65536);
    assert.equal(after.hashLadderStatus.isControlKey, true);
    assert.equal(after.hashLadderStatus.policyVersion, 1);
    assert.equal((await receiptOf(rotation.transactionHash)).status, '0x1');
    remember(rotation.transactionHash, 'THL-1 rotation', { algorithm: 2, signerKey: ladder.key, policyVersion: 0 });
    ladder.key = rotation.newPublicKey;
  });

  await step('hash-based: the rotated key signs at its leaf 0 under policy version 1', async () => {
    const { receipt } = await send({ target: DEAD, valueWei: '1000000000000000' }, { status: 'pending', title: 'Sent 0.0010 TLX' });
    assert.equal(receipt.nonce, '4');
    await mine();
    assert.equal((await receiptOf(receipt.transactionHash)).status, '0x1');
    remember(receipt.transactionHash, 'THL-1 send with the rotated key', { algorithm: 2, signerKey: ladder.key, policyVersion: 1 });
  });

  await step('nothing secret left the core; the session ends cleanly', async () => {
    await session.call('snapshot_close', { id });
    assert.equal(await session.refused('snapshot_get', { id }), `Account snapshot ${id} is not open.`);
    const { code, signal } = await session.end();
    assert.equal(signal, null);
    assert.equal(code, 0, session.stderr.slice(-2000));
    assert.deepEqual(session.badLines, []);
    const output = session.lines.join('\n');
    for (const secret of [PASSCODE, '"privateKey"', '"secretKey"', '"seed"', '"thl1Seed"', '"pendingRotationSeed"', '"journal"', '"passcode"']) {
      assert.ok(!output.includes(secret), `the session output contains ${secret}`);
    }
    assert.ok(session.events.some((e) => e.event === 'wallet-change'), 'wallet-change events');
  });

  if (session.child.exitCode === null) {
    session.child.stdin.end();
    await Promise.race([session.exited, new Promise((r) => setTimeout(r, 5000))]);
    if (session.child.exitCode === null) session.child.kill();
  }
  writeFileSync(requireEnv('TALOXEN_JOURNEY_RECORD'), JSON.stringify({ chainId, rpcUrl, binding, complete: !broken, transactions }, null, 2));
});
