// A chain reorganisation in the real window against the devnet: a send shown
// confirmed is taken out of the chain; its activity entry goes back to
// pending, the wallet sends the same signed bytes again ("Rebroadcast"), and
// the entry is confirmed again once a block holds it. Every accepted
// transaction is checked by the independent verifier in tests/oracle.
// Screenshots at 420 x 860 and 380 x 640.
// Usage: node reorg.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL [--only NAME]
import assert from 'node:assert/strict';

import { verifyAcceptedTransaction } from '../oracle/pq_tx_verify.mjs';
import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, emptyWallet, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { atBothSizes, setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'shifting ground 19';
const RECIPIENT = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const TEN_TLX = '0x8ac7230489e80000';

const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params = []) => devnetRpc(opts.rpc, method, params);
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

/** Checks a transaction the devnet accepted without the core. */
async function verifyIndependently(hash) {
  const raw = await devnet('eth_getRawTransactionByHash', [hash]);
  const reported = await devnet('eth_getTransactionByHash', [hash]);
  const chainId = Number(await s.call('configured_chain_id'));
  const result = verifyAcceptedTransaction({ raw, hash, reported, chainId });
  assert.deepEqual(result.problems, [], `independent check of ${hash}`);
}

/** Replaces a field's text with keystrokes (select all, delete, type), as a user would. */
async function fill(css, text) {
  const element = await s.waitForElement(css);
  await s.wd('POST', `/element/${element}/click`, {});
  await s.wd('POST', `/element/${element}/value`, { text: '\uE009a\uE000\uE003' });
  await s.wd('POST', `/element/${element}/value`, { text });
  await waitFor(`${css} to hold ${text}`, async () =>
    (await s.run(`return document.querySelector(arguments[0]).value;`, [css])) === text);
}

// The feed lists a pending entry as a card on top, a settled one as a row.
const ROW = `const h = arguments[0].toLowerCase();
  const row = Array.from(document.querySelectorAll('.tl-activity-row, .tl-pending-activity'))
    .find((e) => (e.dataset.activityId || '').toLowerCase().startsWith(h));`;

/** The activity entry of `hash` on the screen: its status, or null while it is not listed. */
const rowStatus = (hash) => s.run(`${ROW} return row ? row.dataset.status : null;`, [hash]);
/** Scrolls the entry of `hash` to the middle of the window. */
const showRow = (hash) => s.run(`${ROW} if (row) row.scrollIntoView({ block: 'center' });`, [hash]);

const badges = () => s.run(`return Array.from(document.querySelectorAll('#activity-detail-header .tl-badge')).map((b) => b.textContent.trim());`);

/**
 * Waits until `shown` holds twice, half a second apart, with the screen no
 * longer loading: a picture taken then shows the settled screen, not one
 * sliding in or reloading.
 */
async function settled(what, shown, timeoutMs) {
  const now = async () => !(await s.bodyText()).includes('Loading activity') && (await shown());
  await waitFor(what, async () => {
    if (!(await now())) return false;
    await new Promise((resolve) => setTimeout(resolve, 500));
    return now();
  }, timeoutMs);
}

try {
  await setViewport(s, 420, 860);

  await journey('a confirmed send taken out by a reorganisation: back to pending, rebroadcast, confirmed again', async () => {
    await s.waitForPath(/./);
    await emptyWallet(s);
    await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
    const preview = await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, keyType: 'mldsa65' });
    await s.call('ensure_accounts_registry');
    await devnet('devnet_fund', [preview.accountAddress, TEN_TLX]);

    // The send, as the user makes it.
    await s.open('/send');
    await waitFor('the account to load', async () => !(await s.bodyText()).includes('Account is loading'), 60_000);
    await fill('#send-amount', '0.5');
    await fill('#send-recipient', RECIPIENT);
    await waitFor('the Review button', () => s.enabled('#send-review'), 60_000);
    await s.click('#send-review');
    await s.waitForPath(/^\/transaction-review\?/);
    await waitFor('Confirm to be enabled', () => s.enabled('#review-confirm'), 90_000);
    await s.click('#review-confirm');
    await s.waitForPath(/^\/(\(tabs\)\/)?activity/, 120_000);
    const chainId = Number(await s.call('configured_chain_id'));
    const sent = await waitFor('the send record', async () => {
      const items = await s.call('list_wallet_activity', { chainId, accountAddress: preview.accountAddress });
      return items.find((i) => i.type === 'send') ?? null;
    });
    const hash = sent.hash;
    await verifyIndependently(hash);

    await atBothSizes(s, 'reorg-1-confirmed', async () => {
      await waitFor('the send shown confirmed', async () => (await rowStatus(hash)) === 'success', 90_000);
      await showRow(hash);
    });

    // Blocks only on demand from here, so the pending state can be seen.
    await devnet('devnet_setBlockTime', [0]);
    try {
      const receipt = await devnet('eth_getTransactionReceipt', [hash]);
      const head = BigInt(await devnet('eth_blockNumber'));
      const depth = Number(head - BigInt(receipt.blockNumber)) + 1;
      const reorg = await devnet('devnet_reorg', [depth, { drop: [hash] }]);
      assert.deepEqual(reorg.dropped, [hash]);
      assert.equal(await devnet('eth_getTransactionReceipt', [hash]), null);

      // The wallet notices without a restart: pending again, and the node
      // holds the same signed bytes once more.
      await atBothSizes(s, 'reorg-2-back-to-pending', async () => {
        await waitFor('the send shown pending again', async () => (await rowStatus(hash)) === 'pending', 90_000);
        await showRow(hash);
      });
      assert.notEqual(await devnet('eth_getTransactionByHash', [hash]), null, 'the wallet sent it again');
      await verifyIndependently(hash);

      await s.run(`${ROW} row.click();`, [hash]);
      await s.waitForPath(/^\/activity-detail\?id=/);
      await atBothSizes(s, 'reorg-3-detail-rebroadcast', async () => {
        await settled('the detail to say Rebroadcast', async () => {
          const shown = await badges();
          return shown.includes('Pending') && shown.includes('Rebroadcast');
        }, 30_000);
      });

      await devnet('devnet_mine');
      await atBothSizes(s, 'reorg-4-confirmed-again', async () => {
        await settled('the detail to show it confirmed again', async () => {
          const status = await s.run(`return document.querySelector('#activity-detail-header')?.dataset.status ?? null;`);
          const shown = await badges();
          return status === 'success' && shown.includes('Confirmed') && shown.includes('Rebroadcast');
        }, 90_000);
      });
      assert.equal((await devnet('eth_getTransactionReceipt', [hash])).status, '0x1');
      await verifyIndependently(hash);
      assert.equal(await devnet('devnet_leafReuseAttempts'), 0);
    } finally {
      await devnet('devnet_setBlockTime', [1000]);
    }
  });
} finally {
  // Closing the window is clean-up; the checks above decide the result.
  await s.end().catch(() => {});
}
checks.exit();
