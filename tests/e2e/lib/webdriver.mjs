// A small W3C WebDriver client over fetch (no client library), for driving the
// real wallet window through WebKitWebDriver.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { inkOf } from './png.mjs';
import { captureWalletWindow } from './x_capture.mjs';

const REQUEST_TIMEOUT_MS = 90_000;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecc';

export async function wdRequest(base, method, path, body) {
  const response = await fetch(base + path, {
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

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a screen may take to show what a check waits for. Generous: on a
// loaded two-core machine a screen can take many seconds, and waiting longer
// costs nothing when it is there.
export const SCREEN_DEADLINE_MS = 60_000;

export async function waitFor(what, probe, timeoutMs = SCREEN_DEADLINE_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}: ${last && last.message ? last.message : last}`);
}

/** One WebDriver session on the wallet binary. */
export class Session {
  constructor(base, id, artifacts) {
    this.base = base;
    this.id = id;
    this.artifacts = artifacts;
  }

  /**
   * `args` are added to --automation (e.g. a shorter auto-lock minute). With
   * TALOXEN_E2E_USERS_RENDERING=1 (set by CTest for some suites) the window
   * renders as users get it (--automation-users-rendering).
   */
  static async start(base, binary, artifacts, args = []) {
    if (process.env.TALOXEN_E2E_USERS_RENDERING === '1') args = [...args, '--automation-users-rendering'];
    await waitFor('WebKitWebDriver', async () => {
      const status = await wdRequest(base, 'GET', '/status');
      return status && status.ready !== false;
    });
    const session = await wdRequest(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
      },
    });
    const s = new Session(base, session.sessionId, artifacts);
    // With the users' rendering the pictures come through X (lib/x_capture.mjs).
    s.captureThroughX = args.includes('--automation-users-rendering');
    await s.wd('POST', '/timeouts', { script: 60_000, pageLoad: 60_000, implicit: 0 });
    return s;
  }

  wd(method, path, body) {
    return wdRequest(this.base, method, `/session/${this.id}${path}`, body);
  }

  end() {
    return this.wd('DELETE', '');
  }

  run(script, args = []) {
    return this.wd('POST', '/execute/sync', { script, args });
  }

  /** Runs a bridge command inside the page; resolves {ok, value} or {ok: false, error}. */
  invoke(command, args = {}) {
    return this.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__TALOXEN__.invoke(arguments[0], arguments[1]).then(
          (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
      args: [command, args],
    });
  }

  /** Like invoke, but throws on failure and returns the value. */
  async call(command, args = {}) {
    const answer = await this.invoke(command, args);
    if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
    return answer.value;
  }

  async open(path) {
    await this.wd('POST', '/url', { url: `taloxen://localhost${path}` });
  }

  path() {
    return this.run('return location.pathname + location.search;');
  }

  async waitForPath(expected, timeoutMs = SCREEN_DEADLINE_MS) {
    const matches = (p) => (expected instanceof RegExp ? expected.test(p) : p === expected);
    return waitFor(`path ${expected}`, async () => {
      const p = await this.path();
      return matches(p) ? p : null;
    }, timeoutMs);
  }

  async find(css) {
    const found = await this.wd('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT] ?? Object.values(found)[0];
  }

  async findAll(css) {
    const found = await this.wd('POST', '/elements', { using: 'css selector', value: css });
    return found.map((f) => f[ELEMENT] ?? Object.values(f)[0]);
  }

  async waitForElement(css, timeoutMs = SCREEN_DEADLINE_MS) {
    return waitFor(`element ${css}`, async () => {
      const all = await this.findAll(css);
      return all.length ? all[0] : null;
    }, timeoutMs);
  }

  /** The element whose text is exactly `text`, among those matching `css`. */
  async byText(css, text, timeoutMs = SCREEN_DEADLINE_MS) {
    return waitFor(`${css} with text "${text}"`, async () => {
      const id = await this.run(
        `for (const el of document.querySelectorAll(arguments[0])) {
           if (el.textContent.trim() === arguments[1]) { el.setAttribute('data-e2e-hit', '1'); return true; }
         } return false;`,
        [css, text],
      );
      if (!id) return null;
      const element = await this.find('[data-e2e-hit="1"]');
      await this.run(`document.querySelectorAll('[data-e2e-hit]').forEach((e) => e.removeAttribute('data-e2e-hit'));`);
      return element;
    }, timeoutMs);
  }

  async click(css) {
    const element = await this.waitForElement(css);
    await this.wd('POST', `/element/${element}/click`, {});
  }

  async clickText(css, text) {
    const element = await this.byText(css, text);
    await this.wd('POST', `/element/${element}/click`, {});
  }

  async type(css, text) {
    const element = await this.waitForElement(css);
    await this.wd('POST', `/element/${element}/clear`, {});
    if (text) await this.wd('POST', `/element/${element}/value`, { text });
  }

  async enabled(css) {
    const element = await this.waitForElement(css);
    return this.wd('GET', `/element/${element}/enabled`);
  }

  /** Whether some element matching css has exactly this text. */
  hasText(css, text) {
    return this.run(
      `return Array.from(document.querySelectorAll(arguments[0])).some((el) => el.textContent.trim() === arguments[1]);`,
      [css, text],
    );
  }

  bodyText() {
    return this.run('return document.body.innerText;');
  }

  async waitForText(text, timeoutMs = SCREEN_DEADLINE_MS) {
    return waitFor(`text "${text}"`, async () => (await this.bodyText()).includes(text), timeoutMs);
  }

  /** A PNG of the window as it is now: WebDriver's, or through X with the users' rendering. */
  async capture() {
    if (this.captureThroughX) return captureWalletWindow();
    return Buffer.from(await this.wd('GET', '/screenshot'), 'base64');
  }

  /**
   * Saves a screenshot and checks that the window is drawn: a blank or
   * single-colour capture fails.
   */
  async screenshot(name, timeoutMs = 30_000) {
    // A screen fades in: take pictures until one shows it drawn.
    const drawn = (ink) => ink.inked >= 0.005 && ink.colours >= 8;
    let png;
    let ink;
    const end = Date.now() + timeoutMs;
    do {
      png = await this.capture();
      ink = inkOf(png);
      if (drawn(ink)) break;
      await sleep(200);
    } while (Date.now() < end);
    writeFileSync(join(this.artifacts, `${name}.png`), png);
    assert.ok(drawn(ink), `screenshot ${name} looks blank: ${JSON.stringify(ink)}`);
    // A drawn screen is a settled one: checks installed on the session
    // (lib/accessibility.mjs) run on it here.
    if (this.afterScreenshot) await this.afterScreenshot(name);
    return ink;
  }

  /**
   * What the page showed since its document loaded, from the record the host
   * keeps with --automation: [{kind: 'text' | 'path' | 'event' | 'host', value}].
   */
  testLog() {
    return this.run('return window.__TALOXEN_TEST_LOG__ ? Array.from(window.__TALOXEN_TEST_LOG__) : null;');
  }

  /** How many entries the record holds now: a mark for waitForRecord's `since`. */
  async recordMark() {
    return (await this.testLog()).length;
  }

  /** Waits until the record holds, from entry `since` on, an entry of `kind` whose value matches. */
  async waitForRecord(kind, value, timeoutMs = SCREEN_DEADLINE_MS, since = 0) {
    const matches = (v) => (value instanceof RegExp ? value.test(v) : v === value);
    return waitFor(`a "${kind}" record ${value}`, async () => {
      const log = await this.testLog();
      return log && log.slice(since).some((e) => e.kind === kind && matches(e.value)) ? log : null;
    }, timeoutMs);
  }
}

/**
 * Collects named checks, printing ok/FAIL lines. A process that ran none of
 * its checks (a filter that matched no name, a suite that ended before its
 * first) ends with a failure, whatever exit code it asked for: it showed
 * nothing.
 */
export class Checks {
  constructor() {
    this.results = [];
    process.on('exit', (code) => {
      if (code === 0 && this.results.length === 0) {
        console.log('FAIL no check ran');
        process.exitCode = 1;
      }
    });
  }

  async check(name, body) {
    try {
      await body();
      this.results.push({ name, ok: true });
      console.log(`ok   ${name}`);
      return true;
    } catch (error) {
      this.results.push({ name, ok: false });
      console.log(`FAIL ${name}\n     ${error && error.stack ? error.stack : error}`);
      return false;
    }
  }

  get failed() {
    return this.results.filter((r) => !r.ok);
  }

  /** Prints the count and ends the process, failing when any check failed. */
  exit() {
    const failed = this.failed.length;
    console.log(`${this.results.length - failed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  }
}
