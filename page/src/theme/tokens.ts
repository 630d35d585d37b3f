// Visual tokens shared by every screen. The same values are published as CSS
// custom properties and `tl` utility classes by ./css.ts, so markup and code
// never carry colour or size literals of their own.

const palette = {
  background: '#0f0d16',
  ink: '#1b1824',
  panel: '#1b1824',
  surface: '#1b1824',
  raised: '#2a2536',
  surfaceStrong: '#2a2536',
  nav: '#26222f',
  text: '#f6f3ff',
  textMuted: '#a8a1c4',
  line: 'rgba(246,243,255,0.08)',
  divider: 'rgba(246,243,255,0.08)',
  lineStrong: 'rgba(246,243,255,0.16)',
  spark: '#ffffff',
  accent: '#f2c14e',
  primary: '#f2c14e',
  accentInk: '#1a1408',
  accentPressed: '#d9a93a',
  primaryPressed: '#d9a93a',
  violet: '#7c6cff',
  violetSoft: '#a99eff',
  mint: '#7ee2b8',
  coral: '#ff9f7a',
  warn: '#f2a65a',
  warningStrong: '#f2a65a',
  crit: '#ff6b6b',
} as const;

export type ColorToken = keyof typeof palette;

const badgeColors = {
  positive: '#7ee2b8',
  review: '#f2c14e',
  warning: '#f2a65a',
  neutral: 'rgba(246,243,255,0.16)',
} as const;

export type BadgeTone = keyof typeof badgeColors;

const badgeColorByState: Readonly<Record<string, string>> = {
  'Smart Account Ready': badgeColors.positive,
  'Hybrid Protected': badgeColors.positive,
  'PQ Ready': badgeColors.positive,
  'PQ Native': badgeColors.positive,
  'Recovery Active': badgeColors.positive,
  Verified: badgeColors.positive,
  'Rotation Recommended': badgeColors.review,
  Limited: badgeColors.review,
  'Legacy Route': badgeColors.warning,
  Legacy: badgeColors.warning,
  'Recovery Missing': badgeColors.warning,
  Unverified: badgeColors.warning,
  Impostor: badgeColors.warning,
  'Compatibility Mode': badgeColors.neutral,
  'External Dependency': badgeColors.neutral,
};

/** Registered font family names; each names exactly one face (see fonts.css). */
export const fontFamilies = {
  display: 'SpaceGrotesk-Medium',
  body: 'Inter',
  primary: 'Inter',
  bodyMedium: 'Inter-Medium',
  mono: 'JetBrainsMono',
} as const;

export const tokens = {
  colors: palette,
  spacing: {
    xs: 4,
    sm: 8,
    md: 12,
    lg: 16,
    xl: 24,
    xxl: 32,
    pageMarginX: 16,
    rowMinHeight: 48,
    rowComfortableHeight: 56,
    iconActionSize: 56,
    settingsIconSize: 44,
    buttonHeight: 48,
  },
  radius: {
    sm: 8,
    md: 14,
    lg: 20,
    xl: 24,
    xxl: 28,
    pill: 999,
    qrFrame: 32,
    heroCard: 28,
  },
  typography: {
    families: fontFamilies,
    sizes: {
      caption: 11,
      body: 14,
      bodyLarge: 16,
      title: 20,
      section: 24,
      pageTitle: 32,
    },
    weights: {
      regular: 400,
      medium: 500,
      semibold: 600,
      bold: 700,
    },
    lineHeights: {
      body: 22,
      title: 28,
      pageTitle: 36,
    },
    letterSpacing: {
      tight: -0.5,
      label: 2.4,
    },
  },
  // The design is flat: surfaces are told apart by colour and borders. Only the
  // floating tab bar lifts off the page.
  elevation: {
    none: 'none',
    floating: '0 8px 24px rgba(0,0,0,0.4)',
  },
  layout: {
    mobileFrame: { width: 412, height: 892 },
  },
  tabBar: {
    height: 66,
    bottomOffset: 18,
    sideInset: 16,
    radius: 22,
    background: palette.nav,
    labelSize: 10,
    labelFamily: 'Inter',
    labelWeight: 700,
    activeLabel: palette.text,
    inactiveLabel: palette.textMuted,
    activeIconPill: { width: 40, height: 30, radius: 12, background: palette.accent },
    activeIcon: palette.accentInk,
    iconSize: 20,
  },
  card: {
    padding: 16,
    radius: 20,
    background: palette.panel,
    borderWidth: 1,
    borderColor: palette.line,
    hero: { radius: 28, padding: 20, borderColor: palette.lineStrong },
  },
  input: {
    height: 52,
    radius: 14,
    background: palette.ink,
    borderColor: palette.line,
    focusBorderColor: palette.lineStrong,
    paddingX: 16,
    fontSize: 16,
  },
  button: {
    height: 48,
    radius: 999,
    paddingX: 32,
    primary: { background: palette.accent, text: palette.accentInk },
    secondary: { background: 'transparent', text: palette.text, borderColor: palette.lineStrong },
  },
  badgeColors,
  badgeColorByState,
} as const;

export type Tokens = typeof tokens;

/** Badge colour for a status label; labels without an entry are neutral. */
/**
 * The text colour of a badge: its tone, except for the neutral tone, whose
 * faint line colour would make the label unreadable, so it is written in the
 * muted text colour.
 */
export function badgeTextColorFor(tone: string): string {
  return tone === badgeColors.neutral ? palette.textMuted : tone;
}

export function badgeColorFor(label: string): string {
  return Object.prototype.hasOwnProperty.call(badgeColorByState, label)
    ? (badgeColorByState[label] as string)
    : badgeColors.neutral;
}
