// The crash-durability campaign's controller. For each vault (the Secret
// Service, then the file vault), a wallet with a hash-based account is set
// up; then, again and again, a headless wallet program (--session) unlocks
// and writes through its real commands until it is killed with SIGKILL at a
// random moment, and a fresh program checks what survived:
// - every acknowledged vault value reads back whole: the acknowledged value,
//   or the one that was being written when the kill came; never torn, never
//   missing, never older;
// - every acknowledged contact, watch-only account and new account is listed,
//   and nothing is listed that was never asked for;
// - an acknowledged rename holds (or the one in flight);
// - the local store and the vault still open;
// - every acknowledged hash-ladder send is known to the node, and the node's
//   leaf-reuse oracle counted no second signature with any leaf.
// Usage: node crash_campaign.mjs --binary EXE --devnet READY_JSON --chain ID --work DIR --kills N
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { Runner } from './lib/runner.mjs';

const { values: opts } = parseArgs({
  options: {
    binary: { type: 'string' },
    devnet: { type: 'string' },
    chain: { type: 'string' },
    work: { type: 'string' },
    kills: { type: 'string' },
  },
});
const chainId = Number(opts.chain);
const ports = JSON.parse(readFileSync(opts.devnet, 'utf8')).ports;
const rpcUrl = `http://127.0.0.1:${ports.gateway}/rpc`;
const PASSCODE = 'campaign passcode 7';
const DEAD = '0x000000000000000000000000000000000000dEaD';
const seed = Number(process.env.TALOXEN_CRASH_SEED ?? Date.now() % 1_000_000);
console.log(`seed ${seed} (TALOXEN_CRASH_SEED=${seed} repeats this run's choices)`);

// A small seeded generator, so a failing run can be repeated.
let state = seed || 1;
const random = () => {
  state = (state * 1103515245 + 12345) % 2 ** 31;
  return state / 2 ** 31;
};
const pick = (n) => Math.floor(random() * n);

async function devnetRpc(method, params = []) {
  const response = await fetch(rpcUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
    signal: AbortSignal.timeout(10_000),
  });
  const body = await response.json();
  if (body.error) throw new Error(`${method}: ${body.error.message}`);
  return body.result;
}

const address = (prefix, n) => `0x${prefix}${n.toString(16).padStart(40 - prefix.length, '0')}`;

/** What the program acknowledged, and what it was doing when it was killed. */
class Model {
  constructor(ladderId) {
    this.vault = new Map(); // key -> acknowledged value
    this.contacts = new Set();
    this.watch = new Set();
    this.created = new Set(); // account ids
    this.maybeCreated = 0; // account creations cut short by a kill
    this.label = 'Ladder';
    this.ladderId = ladderId;
    this.sends = [];
    this.inflight = null;
    this.counts = {};
    this.refused = {};
    this.cut = {}; // writes in flight when the kill came
  }
}

/** The next write: its request, and what to remember once acknowledged. */
function nextWrite(model, n) {
  const choice = pick(100);
  if (choice < 35) {
    const key = `campaign.${n % 6}`;
    const value = `${n}:${'v'.repeat(pick(3000))}`;
    return { kind: 'vault', command: 'vault_set', args: { key, value }, key, value, ack: () => model.vault.set(key, value) };
  }
  if (choice < 55) {
    const a = address('c', n);
    return { kind: 'contact', command: 'add_contact', args: { label: `C${n}`, address: a }, address: a, ack: () => model.contacts.add(a.toLowerCase()) };
  }
  if (choice < 70) {
    const a = address('a', n);
    return { kind: 'watch', command: 'add_watch_only_account', args: { address: a }, address: a, ack: () => model.watch.add(a.toLowerCase()) };
  }
  if (choice < 82) {
    const label = `L${n}`;
    return { kind: 'rename', command: 'rename_account', args: { id: model.ladderId, label }, label, ack: () => (model.label = label) };
  }
  if (choice < 88) {
    return { kind: 'create', command: 'create_account', args: { label: `N${n}`, chainId }, ack: (result) => model.created.add(result.id) };
  }
  return {
    kind: 'send',
    command: 'send_from_hash_ladder_account',
    args: { to: DEAD, valueWei: '1', chainId, rpcUrl },
    ack: (result) => model.sends.push(result.transactionHash),
  };
}

// Refusals the wallet may answer with under this load; anything else fails the run.
const EXPECTED_REFUSALS = [/pending/i, /wait/i, /This address is already in the wallet/];

async function writeUntilKilled(runner, model, killAfterMs) {
  // The active account's slot is chosen from the accounts list at start.
  await runner.request('ensure_accounts_registry');
  const unlocked = await runner.request('unlock_wallet_profile', { passcode: PASSCODE, chainId });
  if (!unlocked.ok && !unlocked.killed) throw new Error(`unlock: ${unlocked.error}`);
  let killed = false;
  const timer = setTimeout(() => {
    killed = true;
    runner.kill();
  }, killAfterMs);
  let n = model.nextN ?? 1;
  while (!killed && unlocked.ok) {
    const write = nextWrite(model, n++);
    model.inflight = write;
    const answer = await runner.request(write.command, write.args);
    if (answer.killed) break;
    model.inflight = null;
    model.counts[write.kind] = (model.counts[write.kind] ?? 0) + 1;
    if (answer.ok) {
      write.ack(answer.result);
    } else if (EXPECTED_REFUSALS.some((re) => re.test(answer.error))) {
      model.refused[write.kind] = (model.refused[write.kind] ?? 0) + 1;
    } else {
      clearTimeout(timer);
      await runner.kill();
      throw new Error(`${write.command} ${JSON.stringify(write.args).slice(0, 200)}: ${answer.error}`);
    }
  }
  model.nextN = n;
  await runner.exited;
  clearTimeout(timer);
  if (model.inflight) model.cut[model.inflight.kind] = (model.cut[model.inflight.kind] ?? 0) + 1;
  if (model.inflight?.kind === 'create') model.maybeCreated += 1;
}

async function verify(env, model, round) {
  const checker = new Runner(opts.binary, env);
  const where = `after kill ${round} (in flight: ${model.inflight ? model.inflight.kind : 'nothing'})`;
  const inflight = model.inflight;
  for (let k = 0; k < 6; k++) {
    const key = `campaign.${k}`;
    const stored = await checker.call('vault_get', { key });
    const allowed = [model.vault.has(key) ? model.vault.get(key) : null];
    if (inflight?.kind === 'vault' && inflight.key === key) allowed.push(inflight.value);
    assert.ok(allowed.includes(stored), `${where}: vault ${key} holds ${String(stored).slice(0, 40)}…, expected one of ${allowed.map((v) => String(v).slice(0, 40))}`);
    if (inflight?.kind === 'vault' && inflight.key === key && stored === inflight.value) model.vault.set(key, stored);
  }

  const contacts = new Set((await checker.call('list_contacts')).map((c) => c.address.toLowerCase()));
  for (const a of model.contacts) assert.ok(contacts.has(a), `${where}: contact ${a} lost`);
  for (const a of contacts) {
    const expected = model.contacts.has(a) || (inflight?.kind === 'contact' && inflight.address.toLowerCase() === a);
    assert.ok(expected, `${where}: contact ${a} was never acknowledged`);
    model.contacts.add(a);
  }

  const accounts = await checker.call('list_accounts', { includeHidden: true });
  const ids = accounts.map((e) => e.id);
  assert.equal(new Set(ids).size, ids.length, `${where}: an account is listed twice`);
  const watch = new Set(accounts.filter((e) => e.kind === 'watch').map((e) => e.address.toLowerCase()));
  for (const a of model.watch) assert.ok(watch.has(a), `${where}: watch-only account ${a} lost`);
  for (const a of watch) {
    const expected = model.watch.has(a) || (inflight?.kind === 'watch' && inflight.address.toLowerCase() === a);
    assert.ok(expected, `${where}: watch-only account ${a} was never acknowledged`);
    model.watch.add(a);
  }
  for (const id of model.created) assert.ok(ids.includes(id), `${where}: created account ${id} lost`);
  const pq = accounts.filter((e) => e.kind === 'pq');
  // The wallet's first account, the hash-based one, the acknowledged new ones,
  // and possibly one per creation cut short (its slot is adopted, keys kept).
  assert.ok(pq.length >= 2 + model.created.size, `${where}: ${pq.length} key accounts listed`);
  assert.ok(pq.length <= 2 + model.created.size + model.maybeCreated, `${where}: ${pq.length} key accounts, more than were made`);
  assert.ok(!pq.some((e) => e.unreadable), `${where}: an account's keys cannot be read`);

  const ladder = accounts.find((e) => e.id === model.ladderId);
  assert.ok(ladder, `${where}: the hash-based account is gone`);
  const labels = [model.label];
  if (inflight?.kind === 'rename') labels.push(inflight.label);
  assert.ok(labels.includes(ladder.label), `${where}: label ${ladder.label}, expected one of ${labels}`);
  model.label = ladder.label;
  await checker.end();
  model.inflight = null;
}

async function phase(name, env, kills) {
  mkdirSync(env.XDG_DATA_HOME, { recursive: true });
  const setup = new Runner(opts.binary, env);
  await setup.call('set_builtin_rpc_override', { chainId, url: rpcUrl });
  await setup.call('create_encrypted_wallet_profile', { passcode: PASSCODE, chainId });
  await setup.call('unlock_wallet_profile', { passcode: PASSCODE, chainId });
  await setup.call('ensure_accounts_registry');
  const ladder = await setup.call('create_account', { keyType: 'hash-ladder', label: 'Ladder', chainId });
  await setup.call('set_active_account', { id: ladder.id, chainId });
  const ladderAddress = await setup.call('account_address', { id: ladder.id });
  await devnetRpc('devnet_fund', [ladderAddress, '0x56bc75e2d63100000']);
  await setup.end();

  const model = new Model(ladder.id);
  const reuseBefore = Number(await devnetRpc('devnet_leafReuseAttempts'));
  for (let round = 1; round <= kills; round++) {
    const runner = new Runner(opts.binary, env);
    // Unlocking alone takes a while (scrypt); the kill lands anywhere from
    // during the unlock to well into the writes.
    await writeUntilKilled(runner, model, 100 + pick(1500));
    await verify(env, model, round);
    if (round % 10 === 0) console.log(`${name}: ${round} kills, all acknowledged writes intact`);
  }
  for (const hash of model.sends) {
    const tx = await devnetRpc('eth_getTransactionByHash', [hash]);
    assert.ok(tx, `${name}: acknowledged send ${hash} unknown to the node`);
  }
  const reuse = Number(await devnetRpc('devnet_leafReuseAttempts')) - reuseBefore;
  assert.equal(reuse, 0, `${name}: the node refused ${reuse} reuse(s) of a hash-ladder leaf`);
  console.log(`${name}: ${kills} kills; writes answered by kind ${JSON.stringify(model.counts)}, refused ${JSON.stringify(model.refused)}, cut short by the kill ${JSON.stringify(model.cut)}; ${model.sends.length} hash-ladder sends, no leaf reused`);
}

const total = Number(opts.kills);
const base = { ...process.env };
delete base.SNAP_USER_DATA;
try {
  await phase('secret service', { ...base, XDG_DATA_HOME: `${opts.work}/data-secret-service` }, Math.ceil(total / 2));
  await phase('file vault', { ...base, XDG_DATA_HOME: `${opts.work}/data-file-vault`, SNAP_USER_DATA: `${opts.work}/snap` }, Math.floor(total / 2));
  console.log(`PASSED: ${total} kills, no acknowledged write lost or torn`);
} catch (error) {
  console.log(`FAILED (seed ${seed}): ${error.stack ?? error}`);
  process.exit(1);
}
