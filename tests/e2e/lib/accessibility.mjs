// Automated accessibility rules (axe-core, pinned in tests/e2e/package.json)
// run inside the real window on each screen a journey settles on, with the
// WCAG 2.0/2.1 level A and AA rule sets. Any violation fails the journey.
import { readFileSync } from 'node:fs';

import { waitFor } from './webdriver.mjs';

const AXE_SOURCE = readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/**
 * Rules switched off for one element only, each with the reason. A rule is
 * never switched off for a whole screen.
 * { rule, selector, reason }: violations of `rule` whose target is exactly
 * `selector` are not counted.
 */
export const ELEMENT_EXCEPTIONS = [];

/**
 * Waits until no fade, slide or transition is running (a spinner turns for
 * ever and does not count) and two frames have been drawn.
 */
export async function waitForSettled(s) {
  await waitFor('the screen to settle (animations and fonts done)', () =>
    s.run(
      `const busy = document.getAnimations().some((a) => a.playState === 'running' &&
         !(a.effect && a.effect.getComputedTiming().iterations === Infinity));
       return !busy && document.fonts.status === 'loaded';`,
    ),
  10_000);
  await s.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
    args: [],
  });
}

function describe(violation) {
  const nodes = violation.nodes
    .map((n) => `    ${n.target.join(' ')}\n      ${n.html}\n      ${n.failureSummary.replace(/\n/g, '\n      ')}`)
    .join('\n');
  return `  ${violation.id} (${violation.impact}): ${violation.help}\n${nodes}`;
}

/** The violations axe finds on the screen as it stands, less the per-element exceptions. */
export async function axeViolations(s) {
  await waitForSettled(s);
  // The engine's source is the script body itself, so it runs as the
  // driver's own script and the page's content security policy does not
  // stand in its way; it sets window.axe once per document.
  await s.run(`if (!window.axe) {\n${AXE_SOURCE}\n}\nreturn typeof window.axe;`);
  const answer = await s.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      window.axe.run(document, {
        runOnly: { type: 'tag', values: arguments[0] },
        resultTypes: ['violations'],
      }).then(
        (r) => done({ violations: r.violations.map((v) => ({
          id: v.id, impact: v.impact, help: v.help,
          nodes: v.nodes.map((n) => ({ target: n.target.map(String), html: n.html.slice(0, 200), failureSummary: n.failureSummary || '' })),
        })) }),
        (e) => done({ error: String(e && e.stack ? e.stack : e) }));`,
    args: [AXE_TAGS],
  });
  if (answer.error) throw new Error(`axe-core did not run: ${answer.error}`);
  return answer.violations
    .map((v) => ({
      ...v,
      nodes: v.nodes.filter(
        (n) => !ELEMENT_EXCEPTIONS.some((x) => x.rule === v.id && n.target.length === 1 && n.target[0] === x.selector),
      ),
    }))
    .filter((v) => v.nodes.length > 0);
}

/** Fails (throws) when axe finds any violation on the screen as it stands. */
export async function expectAccessible(s, screen) {
  const violations = await axeViolations(s);
  if (violations.length) {
    const path = await s.path().catch(() => '?');
    throw new Error(`accessibility violations on ${screen} (${path}):\n${violations.map(describe).join('\n')}`);
  }
}

/**
 * Checks every screen the session takes a screenshot of: a journey takes its
 * screenshots once a screen is drawn, so each one is also a settled screen to
 * check.
 */
export function checkEveryScreen(s) {
  s.afterScreenshot = (name) => expectAccessible(s, name);
  return s;
}
