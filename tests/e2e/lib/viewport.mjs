// Window sizes and what fits in them, for checks of what a user sees without
// scrolling.
import { sleep, waitFor } from './webdriver.mjs';

/** The two window sizes every first-run screen is checked at. */
export const SIZES = [
  { width: 420, height: 860, name: '420x860' },
  { width: 380, height: 640, name: '380x640' },
];

/** Makes the page's viewport exactly width × height (the window frame may add to it). */
export async function setViewport(s, width, height) {
  await s.wd('POST', '/window/rect', { width, height }).catch(() => {});
  for (let i = 0; i < 3; i++) {
    const [w, h] = await s.run('return [window.innerWidth, window.innerHeight];');
    if (w === width && h === height) return;
    const rect = await s.wd('GET', '/window/rect');
    await s.wd('POST', '/window/rect', { width: rect.width + width - w, height: rect.height + height - h }).catch(() => {});
    await waitFor('the window to take its size', async () => {
      const [w2, h2] = await s.run('return [window.innerWidth, window.innerHeight];');
      return w2 !== w || h2 !== h || (w2 === width && h2 === height);
    }, 5_000).catch(() => {});
  }
  const [w, h] = await s.run('return [window.innerWidth, window.innerHeight];');
  if (w !== width || h !== height) throw new Error(`viewport is ${w}×${h}, wanted ${width}×${height}`);
}

/**
 * Whether the element is wholly inside the viewport as the page stands, from
 * the top (no scrolling), and not covered at its centre by anything else.
 */
export function fullyInView(s, css) {
  return s.run(
    `window.scrollTo(0, 0);
     const el = document.querySelector(arguments[0]);
     if (!el) return 'missing';
     const r = el.getBoundingClientRect();
     if (r.width === 0 || r.height === 0) return 'not drawn';
     if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight + 0.5 || r.right > window.innerWidth + 0.5)
       return 'outside: ' + JSON.stringify([r.top, r.bottom, window.innerHeight]);
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return hit && (el === hit || el.contains(hit)) ? true : 'covered by ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing');`,
    [css],
  );
}

/**
 * Runs `body` at each size, then takes a screenshot named `<name>-<size>`:
 * of the top of the screen, or with `show` (a selector) scrolled to the top
 * when what the picture is for lies further down.
 */
export async function atBothSizes(s, name, body, { show } = {}) {
  try {
    for (const size of SIZES) {
      await setViewport(s, size.width, size.height);
      await body(size);
      if (show) await s.run('document.querySelector(arguments[0]).scrollIntoView({ block: "start" });', [show]);
      else await s.run('window.scrollTo(0, 0);');
      await s.screenshot(`${name}-${size.name}`);
    }
  } finally {
    await setViewport(s, SIZES[0].width, SIZES[0].height).catch(() => {});
  }
}

/** Sends keys to whatever has the focus (W3C key actions). */
export async function pressKeys(s, ...keys) {
  const actions = [];
  for (const key of keys) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
  await s.wd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.wd('DELETE', '/actions').catch(() => {});
}

export const KEYS = {
  enter: '\uE007',
  escape: '\uE00C',
  tab: '\uE004',
  down: '\uE015',
  up: '\uE013',
};

/** Clicks the element once it takes the click (a sheet still rising does not yet). */
export async function clickWhenReady(s, css, timeoutMs = 10_000) {
  await waitFor(`${css} to take a click`, async () => {
    // An element still sliding in (a sheet opening) would take the click at
    // a spot it has already left; click only once it stands still.
    const rect = `const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? [r.x, r.y, r.width, r.height].join() : null;`;
    const before = await s.run(rect, [css]);
    await sleep(120);
    if (!before || before !== (await s.run(rect, [css]))) return false;
    const element = await s.find(css);
    await s.wd('POST', `/element/${element}/click`, {});
    return true;
  }, timeoutMs);
}
