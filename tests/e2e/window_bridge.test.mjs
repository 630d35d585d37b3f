// Drives the real wallet window through WebKitWebDriver (W3C WebDriver over
// HTTP, no client library): the page loads through the taloxen:// scheme, the
// bridge reaches the host and the core, and a screenshot is kept.
// Usage: node window_bridge.test.mjs --driver URL --binary PATH --artifacts DIR
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: {
    driver: { type: 'string' },
    binary: { type: 'string' },
    artifacts: { type: 'string' },
  },
});
const REQUEST_TIMEOUT_MS = 60_000;

async function wd(method, path, body) {
  const response = await fetch(opts.driver + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const json = await response.json();
  if (!response.ok) {
    throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json.value)}`);
  }
  return json.value;
}

async function waitFor(what, probe, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}

async function waitForDriver() {
  await waitFor('WebKitWebDriver', async () => {
    const status = await wd('GET', '/status');
    return status && status.ready !== false;
  });
}

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n     ${error && error.stack ? error.stack : error}`);
  }
}

await waitForDriver();
const session = await wd('POST', '/session', {
  capabilities: {
    alwaysMatch: {
      'webkitgtk:browserOptions': { binary: opts.binary, args: ['--automation'] },
    },
  },
});
const sid = session.sessionId;
const run = (script, args = []) => wd('POST', `/session/${sid}/execute/sync`, { script, args });
// Calls the bridge inside the page; resolves to {ok, value} or {ok:false, error, type}.
const invoke = (command, args) =>
  wd('POST', `/session/${sid}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const [command, args] = arguments;
      window.__TALOXEN__.invoke(command, args).then(
        (value) => done({ ok: true, value: value === undefined ? '(undefined)' : value }),
        (error) => done({ ok: false, error: String(error), type: typeof error }));`,
    args: [command, args],
  });

try {
  await wd('POST', `/session/${sid}/timeouts`, { script: 30_000, pageLoad: 30_000 });

  await check('the start page loads through the custom scheme', async () => {
    const state = await waitFor('the start page', async () => {
      const s = await run(`return { url: location.href, ready: document.readyState,
        bridge: typeof window.__TALOXEN__, internals: typeof window.__TALOXEN_INTERNALS__,
        type: document.contentType, origin: location.origin };`);
      return s.ready === 'complete' && s.url.startsWith('taloxen://') ? s : null;
    });
    assert.equal(state.url, 'taloxen://localhost/index.html');
    assert.equal(state.type, 'text/html');
    assert.equal(state.bridge, 'object');
    assert.equal(state.internals, 'object');
  });

  await check('the window has its inner size', async () => {
    const size = await run('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(size, [420, 860]);
  });

  await check('vault_set then vault_get round trip through the Secret Service', async () => {
    const value = 'héllo ✓ 鍵 😀 ' + 'x'.repeat(1000);
    assert.deepEqual(await invoke('vault_set', { key: 'e2e.鍵', value }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke('vault_get', { key: 'e2e.鍵' }), { ok: true, value });
    assert.deepEqual(await invoke('vault_delete', { key: 'e2e.鍵' }), { ok: true, value: null });
    assert.deepEqual(await invoke('vault_get', { key: 'e2e.鍵' }), { ok: true, value: null });
  });

  await check('a core command answers through the bridge', async () => {
    assert.deepEqual(await invoke('get_wallet_lock_timeout_minutes', {}), { ok: true, value: 5 });
  });

  await check('failures reject with plain strings', async () => {
    assert.deepEqual(await invoke('no_such_command', {}), {
      ok: false,
      error: 'command no_such_command not found',
      type: 'string',
    });
    const missing = await invoke('vault_get', {});
    assert.equal(missing.type, 'string');
    assert.match(missing.error, /^invalid args `key` for command `vault_get`/);
    const external = await invoke('open_external_url', { url: 'file:///etc/passwd' });
    assert.match(external.error, /^Only http and https links can be opened/);
  });

  await check('an argument JSON cannot carry rejects at once', async () => {
    const answer = await wd('POST', `/session/${sid}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.__TALOXEN__.invoke('vault_get', { key: 1n }).then(
          () => done('resolved'), (error) => done(typeof error + ':' + error));`,
      args: [],
    });
    assert.match(answer, /^string:.*BigInt/i);
  });

  await check('a lone surrogate reaches the host intact and is refused as an argument', async () => {
    const answer = await invoke('vault_set', { key: 'lone', value: 'a\ud800b' });
    assert.deepEqual(answer, {
      ok: false,
      error: 'invalid args `value` for command `vault_set`: lone UTF-16 surrogate in string',
      type: 'string',
    });
  });

  await check('core events reach the page through the host', async () => {
    // Removing a custom network writes the network store, which emits a
    // wallet change; the host forwards it as the "wallet-change" event.
    const seen = await wd('POST', `/session/${sid}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        const events = [];
        const stop = window.__TALOXEN__.listen('wallet-change', (event) => events.push(event));
        window.__TALOXEN__.invoke('remove_custom_network', { chainId: 4242424242 }).then(
          () => setTimeout(() => { stop(); done({ ok: true, events }); }, 500),
          (error) => { stop(); done({ ok: false, error: String(error) }); });`,
      args: [],
    });
    assert.deepEqual(seen, { ok: true, events: [{ event: 'wallet-change', payload: {} }] });
  });

  await check('the content security policy blocks inline script', async () => {
    const outcome = await wd('POST', `/session/${sid}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        let violation = null;
        document.addEventListener('securitypolicyviolation',
          (e) => { violation = e.effectiveDirective; }, { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        setTimeout(() => done({ ran: window.__inlineRan === true, violation }), 300);`,
      args: [],
    });
    assert.deepEqual(outcome, { ran: false, violation: 'script-src-elem' });
    const response = await wd('POST', `/session/${sid}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        fetch('/assets/../index.html').then((r) => done({ status: r.status,
          type: r.headers.get('content-type') }), (e) => done({ error: String(e) }));`,
      args: [],
    });
    assert.equal(response.status, 200);
    assert.match(response.type, /^text\/html/);
  });

  await check('a route path reloads to a page and keeps the bridge', async () => {
    await wd('POST', `/session/${sid}/url`, { url: 'taloxen://localhost/onboarding/welcome' });
    const state = await waitFor('the route', async () => {
      const s = await run(`return { url: location.href, ready: document.readyState,
        bridge: typeof window.__TALOXEN__ };`);
      return s.ready === 'complete' ? s : null;
    });
    assert.equal(state.url, 'taloxen://localhost/onboarding/welcome');
    assert.equal(state.bridge, 'object');
  });

  await check('the view does not leave its origin', async () => {
    await run(`location.href = 'file:///etc/passwd'; return true;`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const url = await run('return location.href;');
    assert.ok(url.startsWith('taloxen://localhost/'), url);
  });

  await check('a screenshot of the window is saved', async () => {
    await wd('POST', `/session/${sid}/url`, { url: 'taloxen://localhost/index.html' });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const png = Buffer.from(await wd('GET', `/session/${sid}/screenshot`), 'base64');
    assert.ok(png.length > 1000, `screenshot of ${png.length} bytes`);
    mkdirSync(opts.artifacts, { recursive: true });
    writeFileSync(join(opts.artifacts, 'window.png'), png);
  });
} finally {
  await wd('DELETE', `/session/${sid}`).catch((error) => console.log(`closing: ${error}`));
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
