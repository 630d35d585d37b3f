import { describe, expect, it } from 'vitest';

import { normaliseRoutePath, resolveRoute, routeDocuments, screenRoutes } from './routes';

describe('normaliseRoutePath', () => {
  it.each([
    ['/', '/'],
    ['', '/'],
    ['/index.html', '/'],
    ['/index', '/'],
    ['/unlock', '/unlock'],
    ['/unlock.html', '/unlock'],
    ['/unlock/', '/unlock'],
    ['/unlock/index.html', '/unlock'],
    ['/onboarding/welcome.html', '/onboarding/welcome'],
    ['/onboarding/welcome/index', '/onboarding/welcome'],
    ['/(tabs)/home', '/home'],
    ['/(tabs)/home.html', '/home'],
    ['/%28tabs%29/home.html', '/home'],
    ['//home//', '/home'],
    ['/+not-found.html', '/+not-found'],
    ['/_sitemap.html', '/_sitemap'],
  ])('%s -> %s', (input, expected) => {
    expect(normaliseRoutePath(input)).toBe(expected);
  });
});

describe('resolveRoute', () => {
  const screenPath = (pathname: string) => {
    const resolved = resolveRoute(pathname);
    return resolved.kind === 'screen' ? resolved.route.path : resolved.kind;
  };

  it.each([
    ['/index.html', '/'],
    ['/(tabs)/security.html', '/security'],
    ['/security', '/security'],
    ['/onboarding/summary', '/onboarding/summary'],
    ['/_sitemap.html', 'sitemap'],
    ['/+not-found.html', 'not-found'],
    ['/nowhere', 'not-found'],
    ['/onboarding', 'not-found'],
    ['/onboarding/index.html', 'not-found'],
    // Only tab screens live in the tab group.
    ['/(tabs)/unlock', 'not-found'],
    ['/(tabs)', 'not-found'],
    ['/(tabs)/_sitemap', 'not-found'],
    ['/home.html/extra', 'not-found'],
    ['/%E0%A4%A', 'not-found'],
  ])('%s -> %s', (input, expected) => {
    expect(screenPath(input)).toBe(expected);
  });

  it('reports the path it could not resolve', () => {
    expect(resolveRoute('/no/such/screen')).toEqual({ kind: 'not-found', path: '/no/such/screen' });
  });
});

describe('routeDocuments', () => {
  const docs = routeDocuments();

  it('writes one document per route, tabs under both paths, plus not-found and site map', () => {
    const tabs = screenRoutes.filter((r) => r.tab).length;
    expect(tabs).toBe(5);
    expect(docs).toHaveLength(screenRoutes.length + tabs + 2);
    expect(docs).toHaveLength(52);
    expect(new Set(docs).size).toBe(docs.length);
    expect(docs).toEqual(
      expect.arrayContaining([
        'index.html',
        'unlock.html',
        'onboarding/welcome.html',
        '(tabs)/home.html',
        'home.html',
        'notification-settings.html',
        '+not-found.html',
        '_sitemap.html',
      ]),
    );
  });

  it('names documents that resolve back to their own route', () => {
    for (const doc of docs) {
      const resolved = resolveRoute(`/${doc}`);
      if (doc === '+not-found.html') expect(resolved.kind).toBe('not-found');
      else if (doc === '_sitemap.html') expect(resolved.kind).toBe('sitemap');
      else expect(resolved.kind, doc).toBe('screen');
    }
  });
});
