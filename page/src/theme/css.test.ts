import { describe, expect, it } from 'vitest';

import { themeCss, themeVariables, utilityClasses } from './css';
import { badgeColorFor, badgeTextColorFor, tokens } from './tokens';

describe('themeVariables', () => {
  const vars = new Map(themeVariables());

  it.each([
    ['--tl-colors-background', '#0f0d16'],
    ['--tl-colors-text-muted', '#a8a1c4'],
    ['--tl-spacing-page-margin-x', '16px'],
    ['--tl-radius-pill', '999px'],
    ['--tl-typography-families-display', '"SpaceGrotesk-Medium"'],
    ['--tl-typography-weights-bold', '700'],
    ['--tl-typography-letter-spacing-tight', '-0.5px'],
    ['--tl-tab-bar-label-weight', '700'],
    ['--tl-tab-bar-label-family', '"Inter"'],
    ['--tl-tab-bar-active-icon-pill-width', '40px'],
    ['--tl-layout-mobile-frame-height', '892px'],
    ['--tl-button-secondary-background', 'transparent'],
    ['--tl-badge-color-by-state-pq-ready', '#7ee2b8'],
  ])('%s is %s', (name, value) => {
    expect(vars.get(name)).toBe(value);
  });

  it('gives no two tokens the same property name', () => {
    expect(vars.size).toBe(themeVariables().length);
  });
});

describe('utility classes', () => {
  it('only refer to properties the theme defines', () => {
    const defined = new Set(themeVariables().map(([name]) => name));
    const used = themeCss().match(/var\(--tl-[a-z0-9-]+\)/g) ?? [];
    expect(used.length).toBeGreaterThan(0);
    for (const ref of used) expect(defined, ref).toContain(ref.slice(4, -1));
    expect(utilityClasses.map(([cls]) => cls)).toEqual(
      expect.arrayContaining(['bg-tl-black', 'text-tl-accent-ink', 'text-page-title', 'min-h-row-comfy']),
    );
  });
});

describe('badgeColorFor', () => {
  it.each([
    ['PQ Native', tokens.badgeColors.positive],
    ['Limited', tokens.badgeColors.review],
    ['Recovery Missing', tokens.badgeColors.warning],
    ['External Dependency', tokens.badgeColors.neutral],
    ['Something else', tokens.badgeColors.neutral],
    ['constructor', tokens.badgeColors.neutral],
  ])('%s', (label, colour) => {
    expect(badgeColorFor(label)).toBe(colour);
  });
});

describe('badgeTextColorFor', () => {
  // The network sheet's "Mainnet" and "Local QA" badges are neutral: their
  // label is written in the muted text colour, not the 16 % white line colour.
  it.each([
    ['Mainnet', tokens.colors.textMuted],
    ['Local QA', tokens.colors.textMuted],
    ['PQ Native', tokens.badgeColors.positive],
    ['Limited', tokens.badgeColors.review],
  ])('%s', (label, colour) => {
    expect(badgeTextColorFor(badgeColorFor(label))).toBe(colour);
  });
});
