// Turns the theme tokens into the page's stylesheet text: every token as a CSS
// custom property on :root, plus the `tl` utility classes. The build serves the
// result as a virtual stylesheet, so tokens.ts stays the only source of values.
import { tokens } from './tokens';

function kebab(name: string): string {
  return name
    .replace(/([a-z0-9])([A-Z])/g, '$1-$2')
    .replace(/[^A-Za-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .toLowerCase();
}

function cssValue(path: readonly string[], value: string | number): string {
  const key = path[path.length - 1] ?? '';
  if (typeof value === 'number') {
    // Weights are unitless; every other number is a length in CSS pixels.
    return path.some((p) => /weight/i.test(p)) ? String(value) : `${value}px`;
  }
  if (path[0] === 'typography' && path[1] === 'families') return JSON.stringify(value);
  if (/family$/i.test(key)) return JSON.stringify(value);
  return value;
}

type TokenTree = { readonly [key: string]: string | number | TokenTree };

function flatten(tree: TokenTree, path: string[], out: [string, string][]): void {
  for (const [key, value] of Object.entries(tree)) {
    const next = [...path, key];
    if (typeof value === 'object') flatten(value, next, out);
    else out.push([`--tl-${next.map(kebab).join('-')}`, cssValue(next, value)]);
  }
}

/** Every token as a [custom property name, value] pair, in token order. */
export function themeVariables(): [string, string][] {
  const out: [string, string][] = [];
  flatten(tokens as unknown as TokenTree, [], out);
  return out;
}

const c = (name: keyof typeof tokens.colors) => `var(--tl-colors-${kebab(name)})`;
const size = (name: keyof typeof tokens.typography.sizes) =>
  `var(--tl-typography-sizes-${kebab(name)})`;
const lineHeight = (name: keyof typeof tokens.typography.lineHeights) =>
  `var(--tl-typography-line-heights-${kebab(name)})`;
const radius = (name: keyof typeof tokens.radius) => `var(--tl-radius-${kebab(name)})`;

/** Utility classes: selector → declarations. */
export const utilityClasses: readonly (readonly [string, string])[] = [
  ['bg-tl-black', `background-color: ${c('background')}`],
  ['bg-tl-panel', `background-color: ${c('panel')}`],
  ['bg-tl-ink', `background-color: ${c('ink')}`],
  ['bg-tl-raised', `background-color: ${c('raised')}`],
  ['bg-tl-nav', `background-color: ${c('nav')}`],
  ['bg-tl-accent', `background-color: ${c('accent')}`],
  ['text-tl-bone', `color: ${c('text')}`],
  ['text-tl-mist', `color: ${c('textMuted')}`],
  ['text-tl-mint', `color: ${c('mint')}`],
  ['text-tl-violet', `color: ${c('violet')}`],
  ['text-tl-coral', `color: ${c('coral')}`],
  ['text-tl-accent', `color: ${c('accent')}`],
  ['text-tl-accent-ink', `color: ${c('accentInk')}`],
  ['border-tl-line', `border-color: ${c('line')}`],
  ['border-tl-line-strong', `border-color: ${c('lineStrong')}`],
  ['text-warn', `color: ${c('warn')}`],
  ['text-crit', `color: ${c('crit')}`],
  ['text-caption', `font-size: ${size('caption')}`],
  ['text-body', `font-size: ${size('body')}; line-height: ${lineHeight('body')}`],
  ['text-body-large', `font-size: ${size('bodyLarge')}`],
  ['text-title', `font-size: ${size('title')}; line-height: ${lineHeight('title')}`],
  ['text-section', `font-size: ${size('section')}`],
  ['text-page-title', `font-size: ${size('pageTitle')}; line-height: ${lineHeight('pageTitle')}`],
  ['rounded-md', `border-radius: ${radius('md')}`],
  ['rounded-lg', `border-radius: ${radius('lg')}`],
  ['rounded-xl', `border-radius: ${radius('xl')}`],
  ['rounded-pill', `border-radius: ${radius('pill')}`],
  ['px-page', 'padding-left: var(--tl-spacing-page-margin-x); padding-right: var(--tl-spacing-page-margin-x)'],
  ['min-h-row-comfy', 'min-height: var(--tl-spacing-row-comfortable-height)'],
];

export function themeCss(): string {
  const vars = themeVariables()
    .map(([name, value]) => `  ${name}: ${value};`)
    .join('\n');
  const utilities = utilityClasses.map(([cls, decl]) => `.${cls} { ${decl}; }`).join('\n');
  return `:root {\n${vars}\n}\n\n${utilities}\n`;
}
