// Two headless wallet programs on one data folder at once, each adding
// accounts as fast as it can: every account either of them acknowledged is
// in the list afterwards. (Each program keeps its own copy of the list; a save
// from a stale copy used to drop the other program's additions.)
// Usage: node two_runners.mjs --binary EXE --work DIR
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { Runner } from './lib/runner.mjs';

const { values: opts } = parseArgs({
  options: { binary: { type: 'string' }, work: { type: 'string' } },
});
const PASSCODE = 'two runners 5';
const env = {
  ...process.env,
  XDG_DATA_HOME: `${opts.work}/data`,
  SNAP_USER_DATA: `${opts.work}/snap`,
};
mkdirSync(env.XDG_DATA_HOME, { recursive: true });

const setup = new Runner(opts.binary, env);
await setup.call('create_encrypted_wallet_profile', { passcode: PASSCODE });
await setup.call('ensure_accounts_registry');
await setup.end();

async function addAccounts(runner, tag) {
  await runner.call('unlock_wallet_profile', { passcode: PASSCODE });
  const ids = [];
  for (let i = 0; i < 24; i++) {
    const entry =
      i % 6 === 0
        ? await runner.call('create_account', { label: `${tag}${i}` })
        : await runner.call('add_watch_only_account', {
            address: `0x${tag === 'A' ? 'a' : 'b'}${i.toString(16).padStart(39, '0')}`,
          });
    ids.push(entry.id);
  }
  return ids;
}

const first = new Runner(opts.binary, env);
const second = new Runner(opts.binary, env);
const acknowledged = (await Promise.all([addAccounts(first, 'A'), addAccounts(second, 'B')])).flat();
await Promise.all([first.end(), second.end()]);

const check = new Runner(opts.binary, env);
const listed = (await check.call('list_accounts', { includeHidden: true })).map((e) => e.id);
await check.end();
const lost = acknowledged.filter((id) => !listed.includes(id));
assert.deepEqual(lost, [], `${lost.length} of ${acknowledged.length} acknowledged accounts lost`);
assert.equal(new Set(listed).size, listed.length, 'an account listed twice');
assert.equal(listed.length, acknowledged.length + 1, 'the first account and every added one');
console.log(`PASSED: ${acknowledged.length} accounts added by two programs at once, none lost`);
