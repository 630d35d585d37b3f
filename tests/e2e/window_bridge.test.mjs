// Drives the real wallet window through WebKitWebDriver (W3C WebDriver over
// HTTP, no client library): the page loads through the taloxen:// scheme, the
// bridge reaches the host and the core and nothing else, frames neither load
// nor reach the bridge, and a screenshot is kept.
// Usage: node window_bridge.test.mjs --driver URL --binary PATH --artifacts DIR
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';

import { suiteOptions } from './lib/journey_support.mjs';
import { checkLayout } from './lib/layout.mjs';
import { Checks, Session, waitFor } from './lib/webdriver.mjs';

const opts = suiteOptions();
mkdirSync(opts.artifacts, { recursive: true });

const checks = new Checks();
const s = await Session.start(opts.driver, opts.binary, opts.artifacts);

/** Runs `body` (a function source taking `done`) inside the page, asynchronously. */
const inPage = (body, args = []) =>
  s.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1]; (${body})(done, ...Array.from(arguments).slice(0, -1));`,
    args,
  });

/** Like Session.invoke, but also reports the type of a rejection. */
const invoke = (command, args) =>
  inPage(
    `(done, command, args) => window.__TALOXEN__.invoke(command, args).then(
      (value) => done({ ok: true, value: value === undefined ? '(undefined)' : value }),
      (error) => done({ ok: false, error: String(error), type: typeof error }))`,
    [command, args],
  );

const REFUSED = 'commands are only available to the wallet\'s own page';

try {
  await checks.check('the start page loads through the custom scheme', async () => {
    const state = await waitFor('the start page', async () => {
      const st = await s.run(`return { url: location.href, ready: document.readyState,
        bridge: typeof window.__TALOXEN__, internals: typeof window.__TALOXEN_INTERNALS__,
        type: document.contentType, origin: location.origin };`);
      return st.ready === 'complete' && st.url.startsWith('taloxen://') ? st : null;
    });
    assert.equal(state.url, 'taloxen://localhost/index.html');
    assert.equal(state.type, 'text/html');
    assert.equal(state.bridge, 'object');
    assert.equal(state.internals, 'object');
  });

  await checks.check('the window has its inner size', async () => {
    const size = await s.run('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(size, [420, 860]);
  });

  await checks.check('vault_set then vault_get round trip through the Secret Service', async () => {
    const value = 'héllo ✓ 鍵 😀 ' + 'x'.repeat(1000);
    assert.deepEqual(await invoke('vault_set', { key: 'e2e.鍵', value }), { ok: true, value: null });
    assert.deepEqual(await invoke('vault_get', { key: 'e2e.鍵' }), { ok: true, value });
    assert.deepEqual(await invoke('vault_delete', { key: 'e2e.鍵' }), { ok: true, value: null });
    assert.deepEqual(await invoke('vault_get', { key: 'e2e.鍵' }), { ok: true, value: null });
  });

  await checks.check('a core command answers through the bridge', async () => {
    assert.deepEqual(await invoke('get_wallet_lock_timeout_minutes', {}), { ok: true, value: 5 });
  });

  await checks.check('failures reject with plain strings', async () => {
    assert.deepEqual(await invoke('no_such_command', {}), {
      ok: false,
      error: 'command no_such_command not found',
      type: 'string',
    });
    const missing = await invoke('vault_get', {});
    assert.equal(missing.type, 'string');
    assert.match(missing.error, /^invalid args `key` for command `vault_get`/);
    const external = await invoke('open_external_url', { url: 'file:///etc/passwd' });
    assert.match(external.error, /^Only https links \(or http on this computer\) can be opened/);
  });

  await checks.check('an argument JSON cannot carry rejects at once', async () => {
    const answer = await inPage(
      `(done) => window.__TALOXEN__.invoke('vault_get', { key: 1n }).then(
        () => done('resolved'), (error) => done(typeof error + ':' + error))`,
    );
    assert.match(answer, /^string:.*BigInt/i);
  });

  await checks.check('a lone surrogate reaches the host intact and is refused as an argument', async () => {
    const answer = await invoke('vault_set', { key: 'lone', value: 'a\ud800b' });
    assert.deepEqual(answer, {
      ok: false,
      error: 'invalid args `value` for command `vault_set`: lone UTF-16 surrogate in string',
      type: 'string',
    });
  });

  await checks.check('core events reach the page through the host, one per store write', async () => {
    // Removing a custom network writes the network store, which emits a
    // wallet change; the host forwards it as the "wallet-change" event. An
    // event is dispatched before the answer of the command that caused it, so
    // after two commands exactly two events have arrived.
    const seen = await inPage(`async (done) => {
      const events = [];
      const stop = window.__TALOXEN__.listen('wallet-change', (event) => events.push(event));
      const until = async (n) => { while (events.length < n) await new Promise((r) => setTimeout(r, 50)); };
      try {
        await window.__TALOXEN__.invoke('remove_custom_network', { chainId: 4242424242 });
        await until(1);
        await window.__TALOXEN__.invoke('remove_custom_network', { chainId: 4242424243 });
        await until(2);
        done({ ok: true, events });
      } catch (error) {
        done({ ok: false, error: String(error) });
      } finally {
        stop();
      }
    }`);
    assert.deepEqual(seen, {
      ok: true,
      events: [
        { event: 'wallet-change', payload: {} },
        { event: 'wallet-change', payload: {} },
      ],
    });
  });

  await checks.check('the content security policy blocks inline script', async () => {
    const outcome = await inPage(`(done) => {
      document.addEventListener('securitypolicyviolation',
        (e) => done({ ran: window.__inlineRan === true, violation: e.effectiveDirective }), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
    }`);
    assert.deepEqual(outcome, { ran: false, violation: 'script-src-elem' });
    const response = await inPage(
      `(done) => fetch('/assets/../index.html').then((r) => done({ status: r.status,
        type: r.headers.get('content-type') }), (e) => done({ error: String(e) }))`,
    );
    assert.equal(response.status, 200);
    assert.match(response.type, /^text\/html/);
  });

  await checks.check('only the bridge script reaches the host: a post around it is refused', async () => {
    const answer = await inPage(`(done) => {
      const channel = window.webkit.messageHandlers.taloxen;
      channel.postMessage(JSON.stringify({ command: 'vault_set', args: { key: 'e2e.around', value: 'x' } }))
        .then((v) => done({ ok: true, v }), (error) => done({ ok: false, error: error.message }));
    }`);
    assert.deepEqual(answer, { ok: false, error: REFUSED });
    assert.deepEqual(await invoke('vault_get', { key: 'e2e.around' }), { ok: true, value: null });
  });

  // Every kind of child frame the page could make. Each frame's content would
  // post to the bridge, directly and through the parent, if it ever ran.
  const FRAME_KINDS = [
    { kind: 'srcdoc', make: `(f, html) => { f.srcdoc = html; }` },
    { kind: 'about:blank', make: `(f) => { f.src = 'about:blank'; }` },
    { kind: 'data:', make: `(f, html) => { f.src = 'data:text/html,' + encodeURIComponent(html); }` },
    {
      kind: 'blob:',
      make: `(f, html) => { f.src = URL.createObjectURL(new Blob([html], { type: 'text/html' })); }`,
    },
  ];
  for (const { kind, make } of FRAME_KINDS) {
    await checks.check(`a ${kind} child frame neither loads nor reaches the bridge`, async () => {
      const marker = `frame-${kind.replace(/\W/g, '')}`;
      const vaultKey = `e2e.${marker}`;
      const html = `<p id="marker">${marker}</p><script>
        const post = (channel) => channel && channel.postMessage(JSON.stringify(
          { command: 'vault_set', args: { key: '${vaultKey}', value: 'reached' } }));
        try { post(window.webkit && window.webkit.messageHandlers.taloxen); } catch (e) {}
        try { parent.__TALOXEN__.invoke('vault_set', { key: '${vaultKey}', value: 'reached' }); } catch (e) {}
      </script>`;
      await s.open('/index.html');
      await waitFor('the page', async () => (await s.run('return document.readyState;')) === 'complete');
      // The attempt is over once the policy refused it (a "frame-src"
      // violation) or the host refused the navigation, or, for about:blank,
      // once the frame holds its document.
      const outcome = await inPage(`(done, marker, html) => {
        const f = document.createElement('iframe');
        const seen = { violation: null };
        document.addEventListener('securitypolicyviolation', (e) => {
          if (e.effectiveDirective === 'frame-src') seen.violation = e.blockedURI.split(':')[0];
        });
        document.body.appendChild(f);
        (${make})(f, html);
        const look = () => {
          const log = window.__TALOXEN_TEST_LOG__ || [];
          const refused = log.some((e) => e.kind === 'host' && /^refused navigation to (about:srcdoc|data:|blob:)/.test(e.value));
          let doc = null;
          try { doc = f.contentDocument; } catch (e) {}
          const state = {
            violation: seen.violation, refused,
            readable: doc !== null,
            href: doc ? String(doc.location && doc.location.href) : null,
            text: doc && doc.body ? doc.body.textContent : '',
            frameBridge: typeof f.contentWindow.__TALOXEN__,
            ready: doc ? doc.readyState : null,
          };
          const decided = state.violation || state.refused ||
            ('${kind}' === 'about:blank' && state.href === 'about:blank' && state.ready === 'complete');
          if (decided) done(state); else setTimeout(look, 50);
        };
        look();
      }`, [marker, html]);
      console.log(`     ${kind}: ${JSON.stringify(outcome)}`);
      assert.equal(outcome.readable, true, `the frame left our origin: ${JSON.stringify(outcome)}`);
      assert.ok(!outcome.text.includes(marker), `the frame loaded its content: ${JSON.stringify(outcome)}`);
      assert.equal(outcome.frameBridge, 'undefined');
      // Whatever the frame holds, its handler refuses a post from it.
      const post = await inPage(`(done) => {
        const w = document.querySelector('iframe').contentWindow;
        const channel = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.taloxen;
        if (!channel) return done({ channel: false });
        channel.postMessage(JSON.stringify({ command: 'vault_set', args: { key: 'e2e.frame', value: 'x' } }))
          .then(() => done({ channel: true, ok: true }), (e) => done({ channel: true, ok: false, error: e.message }));
      }`);
      if (post.channel) assert.deepEqual(post, { channel: true, ok: false, error: REFUSED });
      for (const key of [vaultKey, 'e2e.frame']) {
        assert.deepEqual(await invoke('vault_get', { key }), { ok: true, value: null }, key);
      }
    });
  }

  await checks.check('a route path reloads to a page and keeps the bridge', async () => {
    await s.open('/onboarding/welcome');
    const state = await waitFor('the route', async () => {
      const st = await s.run(`return { url: location.href, ready: document.readyState,
        bridge: typeof window.__TALOXEN__ };`);
      return st.ready === 'complete' ? st : null;
    });
    assert.equal(state.url, 'taloxen://localhost/onboarding/welcome');
    assert.equal(state.bridge, 'object');
  });

  await checks.check('the view does not leave its origin', async () => {
    // WebKit itself refuses a page's way to a local file, before asking the
    // host. A second navigation that does reach the host's policy marks when
    // the first one was over; the document must still be the same one.
    await s.run(`window.__sameDocument = true; location.href = 'file:///etc/passwd';
      setTimeout(() => { location.href = 'about:blank'; }, 0); return true;`);
    await s.waitForRecord('host', 'refused navigation to about:blank');
    const state = await s.run('return [location.href, window.__sameDocument === true];');
    assert.deepEqual(state, ['taloxen://localhost/onboarding/welcome', true]);
  });

  await checks.check('a screenshot of the window shows the drawn page', async () => {
    await s.open('/index.html');
    await s.waitForText('Create a new wallet');
    await s.screenshot('window');
    await checkLayout(s, 'the welcome screen', '#welcome-create');
  });
} finally {
  await s.end().catch((error) => console.log(`closing: ${error}`));
}

checks.exit();
