// The everyday screens in the real window against a devnet on free ports:
// two accounts (switch, rename, hide), receive with a QR code that a real
// decoder reads back as the address, a faucet transfer in activity and its
// detail, a transfer held pending and sped up from the pending card, the
// devnet's test tokens and collectibles with their pictures, and contacts
// exported, wiped and imported back through the native file dialogs (typed
// into with real X key events). Screenshots of every screen at 420 × 860.
// Usage: node everyday.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { KEYS, pressKeys, setViewport } from './lib/viewport.mjs';
import { Checks, Session, sleep, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const here = dirname(fileURLToPath(import.meta.url));
const PASSCODE = 'orange lantern 77';
// The devnet's test token and collection, as the wallet writes them (checksum form).
let TDT = '0x7a10000000000000000000000000000000000001';
let TDC = '0x7a10000000000000000000000000000000000003';
const TDI = '0x7a10000000000000000000000000000000000004';
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params) => devnetRpc(opts.rpc, method, params);
const files = mkdtempSync(join(tmpdir(), 'everyday-files-'));

// Every screen the journeys settle on is also checked against the WCAG A/AA rules.
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

const text = (css) => s.run(`const e = document.querySelector(arguments[0]); return e && e.textContent;`, [css]);
/** A screenshot once the page has drawn two more frames (a capture can lag the DOM). */
async function shot(name) {
  await s.wd('POST', '/execute/async', {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
  await sleep(300);
  await s.screenshot(`everyday-${name}-420x860`);
}

/** The snapshot of the active account, read through a snapshot of the test's own. */
async function withSnapshot(body) {
  const { id } = await s.call('snapshot_open');
  try {
    return await body(id);
  } finally {
    await s.call('snapshot_close', { id }).catch(() => {});
  }
}

function dialogHasFocus() {
  const active = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).match(/0x[0-9a-f]+/i);
  if (!active || /^0x0+$/.test(active[0])) return false;
  const type = execFileSync('xprop', ['-id', active[0], '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' });
  return type.includes('_NET_WM_WINDOW_TYPE_DIALOG');
}

/**
 * Waits until a native dialog has the focus, types `steps` into it, then
 * presses Return until it closes (the location entry's completion may take
 * the first one).
 */
async function answerDialog(what, steps) {
  await waitFor(`the ${what} dialog to take the focus`, dialogHasFocus, 30_000);
  // The chooser draws its entry just after it maps.
  await sleep(800);
  const keys = (...k) => execFileSync('python3', [join(here, 'lib', 'x_keys.py'), ...k]);
  keys(...steps);
  for (let attempt = 0; attempt < 4; attempt++) {
    await sleep(500);
    keys('key:Return');
    const closed = await waitFor(`the ${what} dialog to close`, () => {
      try {
        return !dialogHasFocus();
      } catch {
        return false;
      }
    }, 4_000).catch(() => false);
    if (closed) return;
  }
  // What the screen showed, for whoever reads the failure.
  execFileSync('import', ['-window', 'root', join(opts.artifacts, `everyday-${what}-dialog-stuck.png`)]);
  throw new Error(`the ${what} dialog did not close`);
}

/**
 * Clicks an element after scrolling it to the middle of the view, so the
 * floating tab bar never sits over it. With `text`, the element among those
 * matching `css` whose text is exactly that.
 */
async function clickCentered(css, text) {
  await waitFor(`${css}${text ? ` "${text}"` : ''} to take a click`, async () => {
    const marked = await s.run(
      `document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       const el = Array.from(document.querySelectorAll(arguments[0]))
         .find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]);
       if (!el) return false;
       el.scrollIntoView({ block: 'center' });
       el.setAttribute('data-e2e-target', '1');
       return true;`,
      [css, text ?? null],
    );
    if (!marked) return false;
    const element = await s.find('[data-e2e-target="1"]');
    await s.wd('POST', `/element/${element}/click`, {});
    return true;
  }, 30_000);
}

async function contactsInBook() {
  return (await s.call('list_contacts')).map((c) => ({ label: c.label, address: c.address }));
}

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  await s.call('reset_taloxen_wallet');
  await s.call('clear_accounts_registry');
  await s.call('set_wallet_lock_timeout_minutes', { minutes: 0 });
  const chainId = await s.call('configured_chain_id');
  TDT = await s.call('normalize_evm_address', { text: TDT });
  TDC = await s.call('normalize_evm_address', { text: TDC });
  await s.call('set_selected_chain_id', { chainId });
  // Two key-backed accounts in one wallet: the first from the wallet itself,
  // the second added under the same passcode.
  await s.call('create_encrypted_wallet_profile', { passcode: PASSCODE, chainId, keyType: 'mldsa65' });
  await s.call('ensure_accounts_registry');
  const first = await s.call('get_active_account');
  await s.call('rename_account', { id: first.id, label: 'Main' });
  const second = await s.call('create_account', { label: 'Spending', keyType: 'mldsa65', chainId });
  await s.call('set_active_account', { id: first.id, chainId });

  await journey('accounts: two accounts, switch, rename and hide', async () => {
    await s.open('/accounts');
    await s.waitForText('All accounts share one passcode.');
    await waitFor('both rows', async () => (await s.findAll('#accounts-list [data-account-id]')).length === 2);
    await waitFor('the balance line of the active row', async () => !(await s.bodyText()).includes('Loading balance…'));
    await shot('accounts');
    // Pressing the other row makes it active; the check badge follows.
    await clickCentered(`[data-account-id="${second.id}"] .tl-account-row-main`);
    await waitFor('the switch', async () => (await s.call('get_active_account')).id === second.id);
    await waitFor('the row to show it', async () =>
      (await s.run(`return document.querySelector('[data-account-id="${second.id}"]').dataset.active;`)) === 'true');

    // Manage the other one: rename, then hide.
    await clickCentered(`[data-manage="${first.id}"]`);
    await s.waitForPath(/^\/account-detail\?id=/);
    await s.waitForText('Use this account');
    await shot('account-detail');
    await s.type('input[name="account-name"]', 'Savings');
    await waitFor('Save name', () => s.enabled('#account-save-name'));
    await clickCentered('#account-save-name');
    await s.waitForText('Renamed');
    await waitFor('the new label', async () =>
      (await s.call('list_accounts', { includeHidden: true })).find((a) => a.id === first.id).label === 'Savings');
    await clickCentered('#account-hide');
    await waitFor('the hidden entry', async () =>
      (await s.call('list_accounts', { includeHidden: true })).find((a) => a.id === first.id).hidden === true);
    await s.waitForText('Hidden');
    // The active entry cannot be hidden.
    await s.open(`/account-detail?id=${second.id}`);
    await s.waitForText('Key type');
    assert.equal(await s.enabled('#account-hide'), false);

    await s.open('/accounts');
    await waitFor('one row shown', async () => (await s.findAll('#accounts-list [data-account-id]')).length === 1);
    await clickCentered('button', 'Show hidden (1)');
    await waitFor('the hidden row with its badge', async () =>
      (await s.findAll(`[data-account-id="${first.id}"] [data-badge="Hidden"]`)).length === 1);
    await shot('accounts-hidden-shown');
  });

  let address;
  await journey('receive: the QR code decodes to the address; the faucet funds it', async () => {
    await s.open('/receive');
    await s.waitForElement('#receive-qr-card svg.tl-qr');
    address = (await s.call('get_wallet_preview')).accountAddress;
    await waitFor('the address text', async () => (await text('#receive-address')) === address);
    // A real decoder reads what the window drew: the whole window, with the
    // card scrolled into view once the screen has settled.
    await s.run(`document.querySelector('#receive-qr-card').scrollIntoView({ block: 'center' });`);
    const file = join(files, 'receive-qr.png');
    const decoded = await waitFor('the decoder to read the QR code', async () => {
      writeFileSync(file, await s.capture());
      try {
        return execFileSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', file], { encoding: 'utf8' }).trim();
      } catch {
        return null;
      }
    }, 30_000);
    assert.equal(decoded, address);
    await shot('receive');
    // As a person looks at it: the faucet button in view and uncovered, no
    // text (the whole address) running out of its box.
    await checkLayout(s, 'the receive screen', '#receive-faucet');
    await clickCentered('#receive-big');
    await s.waitForElement('#receive-big-qr');
    await s.waitForText('Tap anywhere to close.');
    await shot('receive-big-qr');
    await s.click('#receive-big-qr');
    await waitFor('the large view to close', async () => (await s.findAll('#receive-big-qr')).length === 0);
    // Escape closes the large view only: the receive screen stays.
    await clickCentered('#receive-big');
    await s.waitForElement('#receive-big-qr');
    await pressKeys(s, KEYS.escape);
    await waitFor('Escape to close the large view', async () => (await s.findAll('#receive-big-qr')).length === 0);
    assert.equal(await s.path(), '/receive', 'Escape on the large QR also left the receive screen');

    await clickCentered('#receive-faucet');
    await waitFor('the faucet funds', async () => BigInt(await devnet('eth_getBalance', [address, 'latest'])) > 0n, 90_000);
  });

  await journey('activity: the faucet transfer is listed and its detail opens', async () => {
    await s.open('/activity');
    const row = await waitFor('a faucet row', async () => {
      const found = await s.run(`const r = Array.from(document.querySelectorAll('[data-activity-id]'))
          .find((e) => e.textContent.includes('Faucet')); return r ? r.dataset.activityId : null;`);
      return found;
    }, 90_000);
    await shot('activity');
    await clickCentered('.tl-chip', 'Bridge');
    await s.waitForText('No bridge transfers yet.');
    await clickCentered('.tl-chip', 'All');
    await clickCentered(`[data-activity-id="${row}"]`);
    await s.waitForPath(/^\/activity-detail\?id=/);
    await s.waitForElement('#activity-detail-header');
    assert.match(await text('#activity-detail-title'), /Faucet/);
    await s.waitForText('View on explorer');
    assert.equal(await s.hasText('.tl-badge', 'Confirmed'), true);
    await shot('activity-detail');
    await s.open('/activity-detail?id=nothing-here');
    await s.waitForText('Activity not found');
    await s.clickText('button', 'Go to Activity');
    await s.waitForPath('/activity');
  });

  await journey('pending: a transfer held pending shows the card; speed-up replaces it', async () => {
    // The relayer queues submissions and blocks come only on demand, so the
    // transfer stays in the devnet's pool until the test mines.
    await devnet('devnet_setBlockTime', [0]);
    let original;
    try {
      original = await withSnapshot(async (id) => {
        await waitFor('the test snapshot to load', async () => (await s.call('snapshot_get', { id })).status === 'live', 60_000);
        return s.call('snapshot_action', {
          id,
          action: 'sendPQTransfer',
          args: { target: '0x00000000000000000000000000000000000000b0', valueWei: '1000000000000000' },
        });
      });
      assert.equal(original.status, 'pending');
      const hash = original.transactionHash;
      await s.open('/home');
      await s.waitForElement(`#pending-card [data-hash="${hash}"]`, 60_000);
      await s.waitForText('Speed up');
      await s.run(`document.querySelector('#pending-card').scrollIntoView();`);
      await shot('home-pending');
      await clickCentered(`#pending-card [data-hash="${hash}"] button`, 'Speed up');
      // The speed-up is a second entry at the same network nonce.
      const replacement = await waitFor('the replacement', async () => {
        const pending = await s.call('list_pending_transactions', { chainId, accountAddress: address });
        return pending.find((p) => p.replaces === hash)?.hash;
      }, 60_000);
      await devnet('devnet_mine');
      await waitFor('the original to read "Replaced"', async () =>
        (await s.run(`const e = document.querySelector('#pending-card [data-hash="${hash}"]'); return e && e.dataset.state;`)) === 'replaced', 60_000);
      await waitFor('the replacement to be confirmed', async () =>
        (await s.run(`const e = document.querySelector('#pending-card [data-hash="${replacement}"]'); return e && e.dataset.state;`)) === 'success', 60_000);
      // Nothing is left to speed up or cancel.
      assert.equal(await s.hasText('#pending-card button', 'Speed up'), false);
      await s.run(`document.querySelector('#pending-card').scrollIntoView();`);
      await shot('home-pending-replaced');

      // The feed shows both: the original as replaced, the speed-up as its own confirmed entry.
      await s.open('/activity');
      await waitFor('both entries in the feed', async () => {
        const states = await s.run(`return Array.from(document.querySelectorAll('[data-activity-id]'), (e) => [e.dataset.activityId, e.dataset.status]);`);
        const byId = Object.fromEntries(states);
        const ids = Object.keys(byId);
        const of = (h) => byId[ids.find((i) => i.toLowerCase().startsWith(h.toLowerCase()))];
        return of(hash) === 'replaced' && of(replacement) === 'success';
      }, 60_000);
      await shot('activity-replaced');
    } finally {
      await devnet('devnet_setBlockTime', [1000]);
    }
  });

  await journey('tokens and collectibles: the test assets are discovered and shown with pictures', async () => {
    await s.open('/tokens');
    await waitFor('the test token with its balance', async () =>
      /^100(\.0*)?$/.test((await s.run(`const r = document.querySelector('[data-token="${TDT}" i] [data-token-amount]'); return r && r.textContent;`)) ?? ''), 90_000);
    await s.waitForText('Discovered');
    await shot('tokens');
    await clickCentered(`[data-token="${TDT}" i] .tl-account-row-main`);
    await s.waitForPath(`/token-detail?address=${TDT}`);
    await waitFor('the balance', async () => ((await text('#token-detail-balance')) ?? '').startsWith('100'));
    await shot('token-detail');

    // Found by the wallet, not added by the user: hidden from Home until shown.
    await s.open('/tokens');
    await s.waitForElement(`#tokens-hidden-list [data-token="${TDT}" i]`, 90_000);
    await clickCentered(`#tokens-hidden-list [data-token="${TDT}" i] .tl-small-button`);
    await s.waitForElement(`#tokens-list [data-token="${TDT}" i]`, 30_000);
    await s.open('/home');
    await s.waitForElement(`#home-tokens [data-token="${TDT}" i]`, 90_000);
    await shot('home');

    await s.open('/nfts');
    const tile = `#nfts-grid [data-collection="${TDC}" i]`;
    await s.waitForElement(tile, 90_000);
    await waitFor('the collectible picture', async () =>
      (await s.run(`const i = document.querySelector(arguments[0] + ' img'); return !!i && i.complete && i.naturalWidth > 0;`, [tile])), 30_000);
    // The ERC-1155 items name their pictures by web links; the core fetches
    // them and the page draws them inline.
    const itemTile = `#nfts-grid [data-collection="${TDI}" i][data-token-id="1"]`;
    await waitFor('the item picture fetched by the core', async () =>
      (await s.run(`const i = document.querySelector(arguments[0] + ' img'); return !!i && i.complete && i.naturalWidth > 0 && i.src.startsWith('data:image/svg+xml');`, [itemTile])), 60_000);
    await shot('nfts');
    await clickCentered(tile);
    await s.waitForPath(/^\/nft-detail\?/);
    await waitFor('the picture in the detail', async () =>
      (await s.run(`const i = document.querySelector('#nft-detail-screen img'); return !!i && i.complete && i.naturalWidth > 0;`)), 60_000);
    await s.waitForText('ERC721');
    await shot('nft-detail');
  });

  await journey('offline: with the node down home shows the last known state, and recovers by itself', async () => {
    // The node refuses every request for a while; a newly opened home loads
    // into the offline card and, once the node answers again, goes live
    // without anyone pressing anything.
    await devnet('devnet_failService', ['gateway', 12000]);
    await s.open('/home');
    await s.waitForText('Offline: showing the last known state', 30_000);
    await shot('home-offline');
    await waitFor('home back to live', async () =>
      !(await s.bodyText()).includes('Offline: showing the last known state') &&
      /\d/.test((await text('#home-balance')) ?? ''), 90_000);
  });

  await journey('address book: contacts added, exported, wiped and imported back identical', async () => {
    for (const c of await s.call('list_contacts')) await s.call('remove_contact', { id: c.id });
    await s.open('/address-book');
    await s.waitForText('No saved contacts yet.');
    const entries = [
      ['Treasury', '0x52908400098527886E0F7030069857D2E4169EE7'],
      ['Alice', '0x8617E340B3D01FA5F11F306F4090FD50E238070D'],
    ];
    for (const [label, addr] of entries) {
      await s.type('input[name="contact-label"]', label);
      await s.type('input[name="contact-address"]', addr);
      await waitFor('Save contact', () => s.enabled('#contact-save'));
      await clickCentered('#contact-save');
      await waitFor(`${label} in the list`, async () => (await s.findAll(`[data-address="${addr}"]`)).length === 1);
    }
    // A look-alike of a saved contact raises the poisoning card.
    await s.type('input[name="contact-address"]', '0x5290840000000000000000000000000000009ee7');
    await s.waitForText('Possible address poisoning');
    await shot('address-book-poisoning');
    // Emptied with the keyboard, as a user would (select all, delete).
    const field = await s.find('input[name="contact-address"]');
    await s.wd('POST', `/element/${field}/value`, { text: '\uE009a\uE000\uE003' });
    await waitFor('the warning to go', async () => !(await s.bodyText()).includes('Possible address poisoning'));
    const saved = await contactsInBook();
    await shot('address-book');

    const exportPath = join(files, 'book-export.json');
    await clickCentered('#contacts-export');
    await answerDialog('save', ['key:ctrl+a', `text:${exportPath}`]);
    const exported = await waitFor('the export file', () => {
      try {
        return JSON.parse(readFileSync(exportPath, 'utf8'));
      } catch {
        return null;
      }
    }, 30_000);
    assert.equal(exported.taloxenAddressBook, 1);
    assert.deepEqual(exported.contacts, saved);

    for (const c of await s.call('list_contacts')) {
      await clickCentered(`[data-contact-id="${c.id}"] button`);
      await waitFor('the contact to go', async () => (await s.findAll(`[data-contact-id="${c.id}"]`)).length === 0);
    }
    assert.deepEqual(await s.call('list_contacts'), []);

    await clickCentered('#contacts-import-file');
    await answerDialog('open', ['key:ctrl+l', `text:${exportPath}`]);
    await s.waitForText('2 contacts added', 30_000);
    assert.deepEqual(await contactsInBook(), saved);
  });

  await journey('address book: a malformed import file leaves the book unchanged and says why', async () => {
    const before = await s.call('list_contacts');
    assert.equal(before.length, 2);
    const cases = [
      // One bad checksum among good entries: nothing is added.
      ['bad-checksum.json', JSON.stringify({ contacts: [
        { label: 'New', address: '0x1111111111111111111111111111111111111111' },
        { label: 'Bad', address: '0x52908400098527886E0F7030069857D2E4169Ee8' },
      ] }), 'Not a valid 0x address.'],
      ['not-json.json', '{ this is not json', 'This file is not an address book export.'],
      ['no-contacts.json', '{"taloxenAddressBook":1}', 'not a Taloxen address book export'],
      ['large.json', `{"contacts":[],"pad":"${'x'.repeat(1024 * 1024)}"}`, 'The file is larger than 1 MiB.'],
    ];
    for (const [name, contents, message] of cases) {
      const path = join(files, name);
      writeFileSync(path, contents);
      await clickCentered('#contacts-import-file');
      await answerDialog('open', ['key:ctrl+l', `text:${path}`]);
      await s.waitForText(message, 30_000);
      if (name === 'bad-checksum.json') await shot('address-book-import-failed');
      assert.deepEqual(await s.call('list_contacts'), before, name);
    }
  });
} finally {
  await s.end().catch(() => {});
}

const failed = checks.failed;
console.log(`${checks.results.length - failed.length} of ${checks.results.length} everyday journeys passed`);
process.exit(failed.length ? 1 : 0);
