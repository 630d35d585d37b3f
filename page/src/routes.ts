// The page's screen routes: the one list that both the build (which writes one
// HTML document per route) and the in-page router read.

export interface ScreenRoute {
  /** Navigation path, without the `(tabs)` group. */
  readonly path: string;
  readonly title: string;
  /** Tab screens are also reachable under the `/(tabs)` group path. */
  readonly tab?: boolean;
}

export const TAB_GROUP = '(tabs)';

export const screenRoutes: readonly ScreenRoute[] = [
  { path: '/', title: 'Start' },
  { path: '/unlock', title: 'Unlock' },
  { path: '/onboarding/welcome', title: 'Welcome' },
  { path: '/onboarding/passcode', title: 'Create passcode' },
  { path: '/onboarding/confirm-passcode', title: 'Confirm passcode' },
  { path: '/onboarding/generating', title: 'Generating account' },
  { path: '/onboarding/address', title: 'Your address' },
  { path: '/onboarding/account-label', title: 'Account label' },
  { path: '/onboarding/recovery-education', title: 'Recovery' },
  { path: '/onboarding/summary', title: 'Summary' },
  { path: '/add-account', title: 'Add account' },
  { path: '/connect-existing', title: 'Connect existing account' },
  { path: '/home', title: 'Home', tab: true },
  { path: '/activity', title: 'Activity', tab: true },
  { path: '/accounts', title: 'Accounts', tab: true },
  { path: '/apps', title: 'Apps', tab: true },
  { path: '/security', title: 'Security', tab: true },
  { path: '/account-detail', title: 'Account detail' },
  { path: '/receive', title: 'Receive' },
  { path: '/activity-detail', title: 'Activity detail' },
  { path: '/send', title: 'Send' },
  { path: '/transaction-review', title: 'Transaction review' },
  { path: '/scan-recipient', title: 'Scan recipient' },
  { path: '/tokens', title: 'Tokens' },
  { path: '/token-detail', title: 'Token detail' },
  { path: '/nfts', title: 'Collectibles' },
  { path: '/nft-detail', title: 'Collectible detail' },
  { path: '/address-book', title: 'Address book' },
  { path: '/dapp-browser', title: 'Dapp browser' },
  { path: '/message-signing-review', title: 'Signing request' },
  { path: '/walletconnect-pair', title: 'WalletConnect pairing' },
  { path: '/dapp-connection', title: 'Dapp connection' },
  { path: '/devices', title: 'Devices' },
  { path: '/guardians', title: 'Guardians' },
  { path: '/recovery', title: 'Recovery kit' },
  { path: '/pq-details', title: 'Post-quantum details' },
  { path: '/readiness-report', title: 'Readiness report' },
  { path: '/settings', title: 'Settings' },
  { path: '/networks', title: 'Networks' },
  { path: '/network-verification', title: 'Network verification' },
  { path: '/developer-mode', title: 'Developer mode' },
  { path: '/bridge', title: 'Bridge' },
  { path: '/about', title: 'About' },
  { path: '/notifications', title: 'Notifications' },
  { path: '/notification-settings', title: 'Notification settings' },
];

/** Pages that are not screens of the wallet but still get their own document. */
export const NOT_FOUND_PATH = '/+not-found';
export const SITEMAP_PATH = '/_sitemap';

/** File name (relative to the output root) of the document serving `path`. */
function documentFor(path: string): string {
  return path === '/' ? 'index.html' : `${path.slice(1)}.html`;
}

/**
 * Every HTML document the build writes, in route order: one per screen route,
 * tab screens under both their paths, then the not-found page and the site map.
 */
export function routeDocuments(): string[] {
  const docs: string[] = [];
  for (const route of screenRoutes) {
    if (route.tab) docs.push(documentFor(`/${TAB_GROUP}${route.path}`));
    docs.push(documentFor(route.path));
  }
  docs.push(documentFor(NOT_FOUND_PATH), documentFor(SITEMAP_PATH));
  return docs;
}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    // A malformed escape names no route; the raw text falls through to the
    // not-found page.
    return segment;
  }
}

/** A location pathname split into its route path and whether it was addressed through the tab group. */
function parsePathname(pathname: string): { path: string; inTabGroup: boolean } {
  const segments = pathname
    .split('/')
    .filter((s) => s !== '')
    .map(decodeSegment);
  const inTabGroup = segments[0] === TAB_GROUP;
  if (inTabGroup) segments.shift();
  const last = segments.length - 1;
  if (last >= 0 && segments[last]!.endsWith('.html')) {
    segments[last] = segments[last]!.slice(0, -'.html'.length);
  }
  if (segments[segments.length - 1] === 'index') segments.pop();
  return { path: `/${segments.join('/')}`, inTabGroup };
}

/**
 * Reduces a location pathname to a route path: a leading `(tabs)` group is
 * dropped, as are a `.html` suffix, a trailing `/index` and empty segments, so
 * `/(tabs)/home.html`, `/home/` and `/home` all give `/home`, and `/index.html`
 * gives `/`.
 */
export function normaliseRoutePath(pathname: string): string {
  return parsePathname(pathname).path;
}

export type ResolvedRoute =
  | { kind: 'screen'; route: ScreenRoute }
  | { kind: 'not-found'; path: string }
  | { kind: 'sitemap' };

const routesByPath = new Map(screenRoutes.map((r) => [r.path, r]));

/** The page to render for a location pathname. */
export function resolveRoute(pathname: string): ResolvedRoute {
  const { path, inTabGroup } = parsePathname(pathname);
  const route = routesByPath.get(path);
  // Only the tab screens live inside the tab group.
  if (route && (!inTabGroup || route.tab)) return { kind: 'screen', route };
  if (path === SITEMAP_PATH && !inTabGroup) return { kind: 'sitemap' };
  return { kind: 'not-found', path: pathname };
}
