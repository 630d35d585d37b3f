// What a new user meets first, in the real window against a devnet on free
// ports, at 420 × 860 and 380 × 640: the primary action of each first-run
// screen in view, the passcode rules and strength hint, the whole address in
// groups of four, the network sheet selecting through the core, home without
// a "No wallet" flash and with the deployment's outcome, the wrong-passcode
// text and the wait after repeated wrong passcodes, the recover flow's step
// numbers, and the keyboard. Screenshots go to the artifacts folder.
// Usage: node first_run.test.mjs --driver URL --binary PATH --artifacts DIR --rpc URL
import assert from 'node:assert/strict';

import { checkEveryScreen } from './lib/accessibility.mjs';
import { devnetRpc, emptyWallet, journeysOf, suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { atBothSizes, clickWhenReady, fullyInView, KEYS, pressKeys, setViewport } from './lib/viewport.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();

const PASSCODE = 'violet tugboat 42';
const WRONG_PASSCODE = 'Wrong passcode. Check it and try again.';
const checks = new Checks();
const journey = journeysOf(checks, opts.only);
const devnet = (method, params) => devnetRpc(opts.rpc, method, params);

// Every screen the journeys settle on is also checked against the WCAG A/AA rules.
const s = checkEveryScreen(await Session.start(opts.driver, opts.binary, opts.artifacts));

const text = (css) => s.run(`const e = document.querySelector(arguments[0]); return e && e.textContent;`, [css]);
const attr = (css, name) =>
  s.run(`const e = document.querySelector(arguments[0]); return e && e.getAttribute(arguments[1]);`, [css, name]);
const focusedName = () => s.run('return document.activeElement && document.activeElement.getAttribute("name");');
const stepCount = () => text('.tl-step-count');

async function expectInView(css) {
  assert.equal(await fullyInView(s, css), true, `${css} is not wholly in view`);
}

try {
  await s.waitForPath(/./);
  await setViewport(s, 420, 860);
  const configured = await emptyWallet(s);

  await journey('welcome: all three actions are in view at both sizes', async () => {
    await s.open('/');
    await s.waitForPath('/onboarding/welcome');
    await s.waitForText('A wallet that stays safe when quantum computers arrive');
    await atBothSizes(s, 'first-run-1-welcome', async () => {
      for (const id of ['#welcome-create', '#welcome-recover', '#welcome-connect']) await expectInView(id);
    });
  });

  await journey('passcode screen: rules, strength hint, show/hide, key-type radio group, Escape and Enter', async () => {
    await s.click('#welcome-create');
    await s.waitForPath('/onboarding/passcode');
    await s.waitForText('1 of 3');

    // One Tab stop in the key-type group: the chosen card; arrow keys move the choice.
    assert.equal(await attr('[data-key-type="mldsa65"]', 'tabindex'), '0');
    assert.equal(await attr('[data-key-type="hash-ladder"]', 'tabindex'), '-1');
    await waitFor('the hash-based option to be enabled', () => s.enabled('[data-key-type="hash-ladder"]'));
    await s.run('document.querySelector(\'[data-key-type="mldsa65"]\').focus();');
    await pressKeys(s, KEYS.down);
    await waitFor('the arrow to choose the hash-based key', async () =>
      (await attr('[data-key-type="hash-ladder"]', 'aria-checked')) === 'true');
    assert.equal(await s.run('return document.activeElement.dataset.keyType;'), 'hash-ladder');
    assert.equal(await attr('[data-key-type="hash-ladder"]', 'tabindex'), '0');
    await s.waitForText('A fresh hash-based key');
    await pressKeys(s, KEYS.up);
    await waitFor('the arrow to choose ML-DSA-65 again', async () =>
      (await attr('[data-key-type="mldsa65"]', 'aria-checked')) === 'true');

    // Only spaces: refused, however long and however confirmed.
    await s.type('input[name="passcode"]', '          ');
    await s.type('input[name="confirmation"]', '          ');
    await s.waitForText('Passcode is only spaces');
    assert.equal(await s.enabled('#create-account'), false);

    // Warnings pile up above the button, which stays in view.
    await s.type('input[name="passcode"]', 'seven77');
    await s.type('input[name="confirmation"]', 'seven7');
    await s.waitForText('Passcode too short');
    await s.waitForText('Passcodes do not match');
    await atBothSizes(
      s,
      'first-run-2-passcode-warnings',
      async () => {
        await expectInView('#create-account');
      },
      { show: '.tl-warning' },
    );

    // The strength hint follows the typing.
    await s.type('input[name="passcode"]', 'password');
    await waitFor('a weak hint', async () => /Strength: (Very weak|Weak)/.test((await text('#passcode-strength')) ?? ''));
    await s.type('input[name="passcode"]', PASSCODE);
    await waitFor('a strong hint', async () => /Strength: (Strong|Very strong)/.test((await text('#passcode-strength')) ?? ''));

    // Show and hide.
    assert.equal(await attr('input[name="passcode"]', 'type'), 'password');
    await s.click('[data-toggle-for="passcode"]');
    assert.equal(await attr('input[name="passcode"]', 'type'), 'text');
    await s.screenshot('first-run-2-passcode-shown-420x860');
    await s.click('[data-toggle-for="passcode"]');
    assert.equal(await attr('input[name="passcode"]', 'type'), 'password');

    // Escape goes back.
    await s.run('document.activeElement && document.activeElement.blur();');
    await pressKeys(s, KEYS.escape);
    await s.waitForPath('/onboarding/welcome');

    // Enter in the confirmation creates the wallet.
    await s.click('#welcome-create');
    await s.waitForPath('/onboarding/passcode');
    await s.type('input[name="passcode"]', PASSCODE);
    await s.type('input[name="confirmation"]', PASSCODE);
    await waitFor('the create button', () => s.enabled('#create-account'));
    const field = await s.find('input[name="confirmation"]');
    await s.wd('POST', `/element/${field}/value`, { text: KEYS.enter });
    await s.waitForPath('/onboarding/generating', 240_000);
  });

  await journey('address screen: the whole address in fours, Continue in view, the network sheet selects', async () => {
    await s.waitForPath('/onboarding/address', 15_000);
    await s.waitForText('2 of 3');
    const address = (await s.call('get_wallet_preview')).accountAddress;
    await waitFor('the full address', async () => (await attr('#address-full', 'data-address')) === address, 60_000);
    // Drawn in groups, yet the text is the bare address: copying it loses nothing.
    assert.equal(await text('#address-full'), address);
    const groups = await s.run(`return Array.from(document.querySelectorAll('#address-full .tl-address-group'), (g) => g.textContent);`);
    assert.equal(groups.length, 11);
    assert.equal(groups[0], '0x');
    assert.ok(groups.slice(1).every((g) => g.length === 4), groups.join(' '));
    assert.equal(
      await s.run(`return getComputedStyle(document.querySelector('#address-full')).webkitUserSelect || getComputedStyle(document.querySelector('#address-full')).userSelect;`),
      'text',
    );
    await atBothSizes(s, 'first-run-3-address', async () => {
      await expectInView('#address-continue');
      assert.equal(await s.enabled('#address-continue'), true);
    });
    // No group of the address, nor any other text, runs out of its box.
    await checkLayout(s, 'the address screen', '#address-continue');

    // The sheet: badges centred in their rows, neutral labels readable.
    const configuredName = (await s.call('get_chain_definition', { chainId: configured })).name;
    await waitFor('the chip to name the network', async () => (await text('#address-network')).includes(configuredName));
    await clickWhenReady(s, '#address-network');
    await s.waitForElement('#network-sheet [data-chain-id]');
    const rows = await s.run(`return Array.from(document.querySelectorAll('#network-sheet [data-chain-id]'), (row) => {
        const r = row.getBoundingClientRect(), b = row.querySelector('.tl-badge').getBoundingClientRect();
        return { id: Number(row.dataset.chainId), name: row.querySelector('.tl-row-label').textContent,
                 badge: row.querySelector('.tl-badge').textContent,
                 colour: getComputedStyle(row.querySelector('.tl-badge')).color,
                 offset: Math.abs((b.top + b.bottom) / 2 - (r.top + r.bottom) / 2),
                 selected: row.getAttribute('aria-selected') };
      });`);
    assert.deepEqual(rows.map((r) => [r.name, r.badge]), [
      ['Taloxen', 'Mainnet'],
      ['Taloxen Testnet', 'PQ Native'],
      ['Taloxen Devnet', 'Local QA'],
    ]);
    for (const row of rows) assert.ok(row.offset < 1.5, `${row.badge} badge is ${row.offset}px off the row's centre`);
    const muted = 'rgb(168, 161, 196)';
    assert.deepEqual(rows.filter((r) => r.badge !== 'PQ Native').map((r) => r.colour), [muted, muted]);
    assert.equal(rows.find((r) => r.selected === 'true')?.id, configured);
    await atBothSizes(s, 'first-run-3-network-sheet', async () => {});

    // Escape closes the sheet and leaves the screen where it is.
    await pressKeys(s, KEYS.escape);
    await waitFor('the sheet to close', async () => (await s.findAll('#network-sheet')).length === 0, 5_000);
    assert.equal(await s.path(), '/onboarding/address');

    // Choosing another network selects it in the core; the screen follows, and back.
    const other = rows.find((r) => r.id !== configured);
    await clickWhenReady(s, '#address-network');
    await clickWhenReady(s, `#network-sheet [data-chain-id="${other.id}"]`);
    await waitFor('the core to hold the choice', async () => (await s.call('get_selected_chain_id')) === other.id);
    await waitFor('the chip to follow', async () => (await text('#address-network')).includes(other.name), 30_000);
    await s.screenshot('first-run-3-other-network-420x860');
    await clickWhenReady(s, '#address-network');
    await clickWhenReady(s, `#network-sheet [data-chain-id="${configured}"]`);
    await waitFor('the core to hold the configured network', async () => (await s.call('get_selected_chain_id')) === configured);
    await waitFor('the chip to follow back', async () => (await text('#address-network')).includes(configuredName), 30_000);
    await waitFor('Continue', () => s.enabled('#address-continue'), 60_000);
    await s.click('#address-continue');
    await s.waitForPath('/onboarding/summary');
    await s.waitForText('3 of 3');
    await atBothSizes(s, 'first-run-4-summary', async () => {
      await expectInView('#summary-continue');
    });
  });

  await journey('home: no "No wallet" while loading; deploying says it was funded and shows the balance', async () => {
    await s.run(`window.__e2eSawNoWallet = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-badge="No wallet"]')) window.__e2eSawNoWallet = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await waitFor('Continue to Home', () => s.enabled('#summary-continue'), 60_000);
    await s.click('#summary-continue');
    await s.waitForPath('/(tabs)/home');
    await waitFor('the deploy button', () => s.enabled('#home-deploy'), 60_000);
    assert.equal(await s.run('return window.__e2eSawNoWallet;'), false);
    await atBothSizes(s, 'first-run-5-home', async () => {});

    const address = (await s.call('get_wallet_preview')).accountAddress;
    assert.equal(BigInt(await devnet('eth_getBalance', [address, 'latest'])), 0n);
    await s.click('#home-deploy');
    await s.waitForText('Deployed and funded with', 90_000);
    const body = await s.bodyText();
    assert.match(body, /Deployed and funded with [0-9.,]+ TLX from the .+ faucet\./);
    const funded = BigInt(await devnet('eth_getBalance', [address, 'latest']));
    assert.ok(funded > 0n);
    const shown = await s.call('format_balance_wei', { wei: funded.toString() });
    await waitFor('the new balance', async () => ((await text('#home-balance')) ?? '').startsWith(String(shown)), 60_000);
    await atBothSizes(s, 'first-run-5-home-deployed', async () => {});
  });

  await journey('unlock: wrong passcode text, the field cleared and focused, the wait after five', async () => {
    await s.call('lock_wallet_profile');
    await s.open('/unlock');
    await s.waitForText('Welcome back');
    await s.type('input[name="passcode"]', 'not my passcode');
    await s.click('#unlock-submit');
    await s.waitForText(WRONG_PASSCODE, 30_000);
    assert.doesNotMatch(await s.bodyText(), /aes-gcm|invalid tag/);
    assert.equal(await attr('input[name="passcode"]', 'value') ?? '', '');
    assert.equal(await s.run('return document.querySelector(\'input[name="passcode"]\').value;'), '');
    await waitFor('the focus back in the field', async () => (await focusedName()) === 'passcode', 5_000);
    await atBothSizes(s, 'first-run-6-unlock-wrong', async () => {
      await expectInView('#unlock-submit');
    });

    // Four more, each typed into the focused field and sent with Enter.
    const beforeWait = await s.recordMark();
    for (let i = 2; i <= 5; i++) {
      await waitFor('the focused, empty field', async () =>
        (await focusedName()) === 'passcode' &&
        (await s.run('return document.querySelector(\'input[name="passcode"]\').value;')) === '', 30_000);
      await pressKeys(s, ...`wrong guess ${i}`.split(''), KEYS.enter);
      await waitFor(`wrong attempt ${i} to finish`, async () =>
        (await s.call('get_unlock_wait')).wrongInARow === i, 30_000);
    }
    // The card is shown: the page's record holds it even when the 1 s wait
    // is over before a check could look.
    await s.waitForRecord('text', /Too many wrong passcodes/, 30_000, beforeWait);
    // And the picture named after it shows it: the card is marked before the
    // capture and the same card is still in the page after it. A loaded
    // machine may outlast the wait; each further wrong passcode doubles it
    // (2 s, 4 s, 8 s, 16 s), so the picture is tried again on a longer one.
    // Drawn: not hidden, with a size, inside the viewport.
    const drawn = `const drawn = (card) => { const r = card.getBoundingClientRect(), st = getComputedStyle(card);
         return st.display !== 'none' && st.visibility !== 'hidden' && Number(st.opacity) > 0 &&
           r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; };`;
    const markCard = `${drawn}
       for (const card of document.querySelectorAll('.tl-warning')) {
         if (card.textContent.includes('Too many wrong passcodes')) {
           card.scrollIntoView({ block: 'nearest' });
           if (!drawn(card)) return false;
           card.dataset.e2eWaitCard = '1';
           return true;
         }
       } return false;`;
    const sameCardShown = `${drawn}
       const card = document.querySelector('[data-e2e-wait-card]');
       return !!card && card.isConnected && card.textContent.includes('Too many wrong passcodes') && drawn(card);`;
    let pictured = false;
    for (let wrong = 6; !pictured && wrong <= 9; wrong++) {
      if (await s.run(markCard)) {
        await s.screenshot('first-run-6-unlock-wait-420x860');
        pictured = await s.run(sameCardShown);
      }
      if (pictured) break;
      await waitFor('the wait to pass', async () => (await s.call('get_unlock_wait')).retryInMs === 0, 30_000);
      await s.type('input[name="passcode"]', `wrong guess ${wrong}`);
      await s.click('#unlock-submit');
      await waitFor(`wrong attempt ${wrong} to finish`, async () =>
        (await s.call('get_unlock_wait')).wrongInARow === wrong, 30_000);
      // Only a wait for the card before the next look: on a loaded machine it
      // may come and go within the wait; `pictured` below is the check.
      await s.waitForText('Too many wrong passcodes', 10_000).catch(() => {});
    }
    assert.ok(pictured, 'first-run-6-unlock-wait shows the "Too many wrong passcodes" card');
    await waitFor('the wait to pass', async () => (await s.call('get_unlock_wait')).retryInMs === 0, 30_000);
    await waitFor('the wait card to go', async () => !(await s.bodyText()).includes('Too many wrong passcodes'), 5_000);
    await s.type('input[name="passcode"]', PASSCODE);
    const field = await s.find('input[name="passcode"]');
    await s.wd('POST', `/element/${field}/value`, { text: KEYS.enter });
    await s.waitForPath('/(tabs)/home', 30_000);
    assert.equal((await s.call('get_unlock_wait')).wrongInARow, 0);
  });

  await journey('the recover flow numbers its five steps; Enter continues, Escape goes back', async () => {
    await s.open('/onboarding/recovery-education?flow=recover');
    await s.waitForText('Set up recovery');
    assert.equal(await stepCount(), '1 of 5');
    await atBothSizes(s, 'first-run-7-recover-1', async () => {
      await expectInView('#education-continue');
    });
    await s.click('#education-continue');
    await s.waitForText('Name your account');
    assert.equal(await stepCount(), '2 of 5');
    await s.type('input[name="label"]', 'Old savings');
    const label = await s.find('input[name="label"]');
    await s.wd('POST', `/element/${label}/value`, { text: KEYS.enter });
    await s.waitForText('Restore your account');
    assert.equal(await stepCount(), '3 of 5');
    await atBothSizes(s, 'first-run-7-recover-3', async () => {
      await expectInView('#restore-check');
    });
    await s.run('document.activeElement && document.activeElement.blur();');
    await pressKeys(s, KEYS.escape);
    await s.waitForPath(/^\/onboarding\/account-label/);
  });

  await journey('add account: arrow keys move the kind, Enter in the name field creates it', async () => {
    await s.open('/add-account');
    await s.waitForText('Add account');
    assert.equal(await attr('[data-mode="new"]', 'tabindex'), '0');
    assert.equal(await attr('[data-mode="watch"]', 'tabindex'), '-1');
    await s.run('document.querySelector(\'[data-mode="new"]\').focus();');
    await pressKeys(s, KEYS.down);
    await waitFor('the arrow to choose the kit import', async () => (await attr('[data-mode="import"]', 'aria-checked')) === 'true');
    await pressKeys(s, KEYS.up);
    await waitFor('the arrow to choose a new account', async () => (await attr('[data-mode="new"]', 'aria-checked')) === 'true');
    await s.type('input[name="label"]', 'Spending');
    await atBothSizes(s, 'first-run-8-add-account', async () => {
      await expectInView('#add-account-submit');
    });
    const before = (await s.call('list_accounts', { includeHidden: true })).length;
    const name = await s.find('input[name="label"]');
    await s.wd('POST', `/element/${name}/value`, { text: KEYS.enter });
    await s.waitForPath(/^(?!\/add-account(?:$|[?#]))/, 240_000);
    assert.equal((await s.call('list_accounts', { includeHidden: true })).length, before + 1);
    assert.equal((await s.call('get_active_account')).label, 'Spending');
  });
} finally {
  await s.end().catch(() => {});
}

const failed = checks.failed;
console.log(`${checks.results.length - failed.length} of ${checks.results.length} first-run journeys passed`);
process.exit(failed.length ? 1 : 0);
