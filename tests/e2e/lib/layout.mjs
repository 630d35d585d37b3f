// What a person sees at a glance on a screen, checked in the page itself
// (cheap: one script, no picture): the screen's primary button lies wholly
// inside the viewport once scrolled to, and nothing covers it (the element at
// its centre is the button or inside it); and no text runs out of its box
// sideways, clipped or spilling over. Text cut short on purpose (an ellipsis)
// and text inside a box that scrolls sideways are left alone.
import assert from 'node:assert/strict';

import { setViewport, SIZES } from './viewport.mjs';

const PROBE = `
  const primary = arguments[0] ? document.querySelector(arguments[0]) : null;
  const problems = [];
  if (arguments[0]) {
    if (!primary) problems.push('primary ' + arguments[0] + ' is missing');
    else {
      primary.scrollIntoView({ block: 'center', inline: 'nearest' });
      const r = primary.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) problems.push('primary ' + arguments[0] + ' is not drawn');
      else if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
        problems.push('primary ' + arguments[0] + ' reaches outside the ' + innerWidth + 'x' + innerHeight +
          ' viewport: ' + JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round)));
      else {
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || !(hit === primary || primary.contains(hit)))
          problems.push('primary ' + arguments[0] + ' is covered by ' + (hit ? hit.outerHTML.slice(0, 100) : 'nothing'));
      }
    }
  }
  const visible = (el) => {
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0;
  };
  // The box a text is laid out in: its nearest ancestor that is not inline.
  const boxOf = (el) => {
    let box = el;
    while (box.parentElement && ['inline', 'contents'].includes(getComputedStyle(box).display)) box = box.parentElement;
    return box;
  };
  // Cut short on purpose (an ellipsis), in a box that scrolls sideways, or
  // hidden from sight but kept for screen readers (clipped to a pixel).
  const excused = (el) => {
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (style.textOverflow === 'ellipsis') return true;
      if (style.overflowX === 'auto' || style.overflowX === 'scroll') return true;
      if ((style.clip && style.clip !== 'auto') || style.clipPath !== 'none') return true;
      const r = a.getBoundingClientRect();
      if (style.overflow !== 'visible' && (r.width <= 1 || r.height <= 1)) return true;
    }
    return false;
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t && problems.length < 8; t = walker.nextNode()) {
    const el = t.parentElement;
    if (!el || !t.data.trim() || ['SCRIPT', 'STYLE', 'NOSCRIPT'].includes(el.tagName)) continue;
    if (!visible(el) || el.closest('[aria-hidden="true"], svg') || excused(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    const text = range.getBoundingClientRect();
    if (text.width === 0) continue;
    const box = boxOf(el).getBoundingClientRect();
    const style = getComputedStyle(boxOf(el));
    const left = box.left + parseFloat(style.borderLeftWidth);
    const right = box.right - parseFloat(style.borderRightWidth);
    if (text.left < left - 1 || text.right > right + 1 || text.right > innerWidth + 1 || text.left < -1)
      problems.push('"' + t.data.trim().slice(0, 40) + '" runs out of its box: text ' +
        JSON.stringify([Math.round(text.left), Math.round(text.right)]) + ', box ' +
        JSON.stringify([Math.round(left), Math.round(right)]) + ', viewport ' + innerWidth);
  }
  window.scrollTo(0, 0);
  return problems;`;

/** The layout problems of the screen as it stands: [] when there are none. */
export function layoutProblems(s, primary = null) {
  return s.run(PROBE, [primary]);
}

/**
 * Checks the screen at the smaller window size (380 × 640), where a layout
 * breaks first, then gives the window back its usual size. `primary` is the
 * screen's primary button (a selector), or null for a screen without one.
 */
export async function checkLayout(s, what, primary = null) {
  const small = SIZES[SIZES.length - 1];
  try {
    await setViewport(s, small.width, small.height);
    // One frame for the layout to follow the new size.
    await s.wd('POST', '/execute/async', {
      script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
      args: [],
    });
    const problems = await layoutProblems(s, primary);
    assert.deepEqual(problems, [], `${what} at ${small.name}: ${problems.join('; ')}`);
  } finally {
    // Restoring the size is clean-up: a layout problem above is what to report.
    await setViewport(s, SIZES[0].width, SIZES[0].height).catch(() => {});
  }
}
