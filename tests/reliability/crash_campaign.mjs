// The crash-durability campaign's controller. For each vault (the Secret
// Service, then the file vault), a wallet with a hash-based account is set
// up; then, again and again, a headless wallet program (--session) unlocks
// and writes through its real commands (vault writes, overwrites and
// deletes, contacts and watch-only accounts added and removed, renames, new
// accounts, hash-ladder sends) until it is killed with SIGKILL at a random
// moment, and a fresh program checks what survived. In every fifth round of
// the Secret Service phase the keyring daemon is killed with the program and
// started again before the check. The kill lands during the unlock in some
// rounds and after it in the others, and each phase must acknowledge at least
// one write per two rounds, so a campaign whose kills all came too early
// fails instead of passing empty.
// - every acknowledged vault value reads back whole: the acknowledged value
//   (or its absence after a delete), or the one that was being written when
//   the kill came; never torn, never missing, never older;
// - every acknowledged contact, watch-only account and new account is listed
//   unless its removal was acknowledged, and nothing is listed that was never
//   asked for or whose removal was acknowledged;
// - an acknowledged rename holds (or the one in flight);
// - the local store and the vault still open;
// - every acknowledged hash-ladder send is known to the node, and the node's
//   leaf-reuse oracle counted no second signature with any leaf.
// Usage: node crash_campaign.mjs --binary EXE --devnet READY_JSON --chain ID --work DIR --kills N
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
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
    this.vault = new Map(); // key -> acknowledged value (null once deleted)
    this.contacts = new Map(); // lower-case address -> contact id, while acknowledged as present
    this.watch = new Map(); // lower-case address -> account id, while acknowledged as present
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

/** One of the entries of `map` at random, as [key, value], or null. */
function anyOf(map) {
  const entries = [...map.entries()];
  return entries.length ? entries[pick(entries.length)] : null;
}

/** The next write: its request, and what to remember once acknowledged. */
function nextWrite(model, n) {
  const choice = pick(100);
  if (choice < 25) {
    // Half of them overwrite a key that holds a value, with a value of
    // another length.
    const held = [...model.vault.entries()].filter(([, v]) => v !== null).map(([k]) => k);
    const key = held.length && pick(2) ? held[pick(held.length)] : `campaign.${n % 6}`;
    const value = `${n}:${'v'.repeat(pick(3000))}`;
    return { kind: 'vault', command: 'vault_set', args: { key, value }, key, value, ack: () => model.vault.set(key, value) };
  }
  if (choice < 32) {
    const key = `campaign.${pick(6)}`;
    return { kind: 'vault-delete', command: 'vault_delete', args: { key }, key, value: null, ack: () => model.vault.set(key, null) };
  }
  if (choice < 47) {
    const a = address('c', n);
    return {
      kind: 'contact',
      command: 'add_contact',
      args: { label: `C${n}`, address: a },
      address: a.toLowerCase(),
      ack: (result) => model.contacts.set(a.toLowerCase(), result.id),
    };
  }
  if (choice < 52 && model.contacts.size) {
    const [a, id] = anyOf(model.contacts);
    return {
      kind: 'contact-remove',
      command: 'remove_contact',
      args: { id },
      address: a,
      ack: (result) => {
        assert.equal(result.removed, true, `remove_contact ${a}: an acknowledged contact was not found`);
        model.contacts.delete(a);
      },
    };
  }
  if (choice < 62) {
    const a = address('a', n);
    return {
      kind: 'watch',
      command: 'add_watch_only_account',
      args: { address: a },
      address: a.toLowerCase(),
      ack: (result) => model.watch.set(a.toLowerCase(), result.id),
    };
  }
  if (choice < 67 && model.watch.size) {
    const [a, id] = anyOf(model.watch);
    return { kind: 'watch-remove', command: 'remove_account', args: { id }, address: a, ack: () => model.watch.delete(a) };
  }
  if (choice < 80) {
    const label = `L${n}`;
    return { kind: 'rename', command: 'rename_account', args: { id: model.ladderId, label }, label, ack: () => (model.label = label) };
  }
  if (choice < 87) {
    return { kind: 'create', command: 'create_account', args: { label: `N${n}`, chainId }, ack: (result) => model.created.add(result.id) };
  }
  return {
    kind: 'send',
    command: 'send_from_hash_ladder_account',
    args: { to: DEAD, valueWei: '1', chainId, rpcUrl },
    ack: (result) => model.sends.push(result.transactionHash),
  };
}

// The only refusals the wallet may answer with under this load, each in its
// exact words; anything else fails the run. A hash-ladder send whose nonce a
// killed program already signed for is rebroadcast and refused, never signed
// again.
const EXPECTED_REFUSALS = [
  /^A transaction at nonce \d+ is still pending\. A hash-based account cannot replace or cancel it, because a second signature on the same one-time key would weaken it\. (It has been rebroadcast; wait for it to confirm\.|The node did not take it again just now; the wallet rebroadcasts it, unchanged, until it confirms\. Wait for it to confirm\.)$/,
  /^This address is already in the wallet\.$/,
];

/** The keyring daemon of the Secret Service phase, which some rounds kill. */
class Keyring {
  constructor() {
    this.child = null;
    this.restarts = 0;
  }

  owned() {
    try {
      return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8' })
        .includes('boolean true');
    } catch {
      return false;
    }
  }

  async start() {
    // Its keyring file stays in the campaign's folder, so a restarted daemon
    // reads what the killed one wrote.
    this.child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      stdio: ['pipe', 'ignore', 'ignore'],
      env: { ...process.env, XDG_DATA_HOME: `${opts.work}/keyring-data` },
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.stdin.end('throwaway-test-password');
    for (let i = 0; i < 100; i++) {
      if (this.owned()) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error('gnome-keyring did not own org.freedesktop.secrets within 10 s');
  }

  async kill() {
    this.child.kill('SIGKILL');
    await this.exited;
    // The bus drops the name with the connection; wait for it to go.
    for (let i = 0; i < 50 && this.owned(); i++) await new Promise((resolve) => setTimeout(resolve, 100));
  }

  stop() {
    if (this.child && this.child.exitCode === null) this.child.kill('SIGTERM');
  }
}

/**
 * Writes until the kill. With `afterUnlock` the kill time counts from the
 * unlock's answer, so the round writes however long the unlock took;
 * otherwise from the start, so the kill may land in the unlock. `alsoKill`
 * runs at the same moment (the keyring daemon's kill).
 */
async function writeUntilKilled(runner, model, killAfterMs, { afterUnlock, alsoKill }) {
  let killed = false;
  let timer;
  const armKill = () => {
    timer = setTimeout(() => {
      killed = true;
      runner.kill();
      if (alsoKill) alsoKill();
    }, killAfterMs);
  };
  if (!afterUnlock) armKill();
  // The active account's slot is chosen from the accounts list at start.
  await runner.request('ensure_accounts_registry');
  const unlocked = await runner.request('unlock_wallet_profile', { passcode: PASSCODE, chainId });
  if (!unlocked.ok && !unlocked.killed) throw new Error(`unlock: ${unlocked.error}`);
  if (afterUnlock) {
    if (unlocked.ok) armKill();
    else throw new Error(`unlock: the program ended before the kill (${runner.stderr})`);
  }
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
      model.acknowledged += 1;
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
  if (!killed) throw new Error(`the program ended before its kill: ${runner.stderr}`);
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
    const allowed = [model.vault.get(key) ?? null];
    const touched = (inflight?.kind === 'vault' || inflight?.kind === 'vault-delete') && inflight.key === key;
    if (touched) allowed.push(inflight.value);
    assert.ok(allowed.includes(stored), `${where}: vault ${key} holds ${String(stored).slice(0, 40)}…, expected one of ${allowed.map((v) => String(v).slice(0, 40))}`);
    if (touched && stored === inflight.value) model.vault.set(key, stored);
  }

  // Contacts and watch-only accounts: each acknowledged one listed, unless
  // its removal was in flight; each listed one acknowledged or in flight.
  const reconcile = (what, listed, acknowledged, addKind, removeKind) => {
    for (const a of acknowledged.keys()) {
      const removing = inflight?.kind === removeKind && inflight.address === a;
      assert.ok(listed.has(a) || removing, `${where}: ${what} ${a} lost`);
      if (removing && !listed.has(a)) acknowledged.delete(a);
    }
    for (const [a, id] of listed) {
      const adding = inflight?.kind === addKind && inflight.address === a;
      assert.ok(acknowledged.has(a) || adding, `${where}: ${what} ${a} is listed but was never acknowledged, or its removal was`);
      acknowledged.set(a, id);
    }
  };
  const contacts = new Map((await checker.call('list_contacts')).map((c) => [c.address.toLowerCase(), c.id]));
  reconcile('contact', contacts, model.contacts, 'contact', 'contact-remove');

  const accounts = await checker.call('list_accounts', { includeHidden: true });
  const ids = accounts.map((e) => e.id);
  assert.equal(new Set(ids).size, ids.length, `${where}: an account is listed twice`);
  const watch = new Map(accounts.filter((e) => e.kind === 'watch').map((e) => [e.address.toLowerCase(), e.id]));
  reconcile('watch-only account', watch, model.watch, 'watch', 'watch-remove');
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

async function phase(name, env, kills, keyring = null) {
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
  model.acknowledged = 0;
  const reuseBefore = Number(await devnetRpc('devnet_leafReuseAttempts'));
  for (let round = 1; round <= kills; round++) {
    const runner = new Runner(opts.binary, env);
    // Unlocking alone takes a while (scrypt): in odd rounds the kill counts
    // from the start and may land during the unlock, in even ones from the
    // unlock's answer, so those rounds always write.
    const killKeyring = keyring !== null && round % 5 === 0;
    let keyringKilled = null;
    await writeUntilKilled(runner, model, 100 + pick(1500), {
      afterUnlock: round % 2 === 0,
      alsoKill: killKeyring ? () => (keyringKilled = keyring.kill()) : null,
    });
    if (killKeyring) {
      await keyringKilled;
      await keyring.start();
      keyring.restarts += 1;
    }
    await verify(env, model, round);
    if (round % 10 === 0) console.log(`${name}: ${round} kills, all acknowledged writes intact`);
  }
  for (const hash of model.sends) {
    const tx = await devnetRpc('eth_getTransactionByHash', [hash]);
    assert.ok(tx, `${name}: acknowledged send ${hash} unknown to the node`);
  }
  const reuse = Number(await devnetRpc('devnet_leafReuseAttempts')) - reuseBefore;
  assert.equal(reuse, 0, `${name}: the node refused ${reuse} reuse(s) of a hash-ladder leaf`);
  console.log(`${name}: ${kills} kills${keyring ? ` (${keyring.restarts} with the keyring daemon)` : ''}; ${model.acknowledged} writes acknowledged; answered by kind ${JSON.stringify(model.counts)}, refused ${JSON.stringify(model.refused)}, cut short by the kill ${JSON.stringify(model.cut)}; ${model.sends.length} hash-ladder sends, no leaf reused`);
  // A campaign whose kills all came before any write would check nothing.
  const floor = Math.ceil(kills / 2);
  assert.ok(model.acknowledged >= floor, `${name}: only ${model.acknowledged} writes acknowledged in ${kills} rounds (at least ${floor} needed)`);
}

const total = Number(opts.kills);
const base = { ...process.env };
delete base.SNAP_USER_DATA;
const keyring = new Keyring();
try {
  await keyring.start();
  await phase('secret service', { ...base, XDG_DATA_HOME: `${opts.work}/data-secret-service` }, Math.ceil(total / 2), keyring);
  await phase('file vault', { ...base, XDG_DATA_HOME: `${opts.work}/data-file-vault`, SNAP_USER_DATA: `${opts.work}/snap` }, Math.floor(total / 2));
  console.log(`PASSED: ${total} kills, no acknowledged write lost or torn`);
} catch (error) {
  console.log(`FAILED (seed ${seed}): ${error.stack ?? error}`);
  keyring.stop();
  process.exit(1);
}
keyring.stop();
