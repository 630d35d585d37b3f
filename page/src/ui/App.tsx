import { resolveRoute } from '../routes';
import { NotFoundScreen } from './screens/NotFoundScreen';
import { PlaceholderScreen } from './screens/PlaceholderScreen';
import { SiteMapScreen } from './screens/SiteMapScreen';
import { StartScreen } from './screens/StartScreen';

/** Picks the screen for the document's path; every route has its own document. */
export function App({ pathname }: { pathname: string }) {
  const resolved = resolveRoute(pathname);
  switch (resolved.kind) {
    case 'sitemap':
      return <SiteMapScreen />;
    case 'not-found':
      return <NotFoundScreen path={resolved.path} />;
    case 'screen':
      return resolved.route.path === '/' ? (
        <StartScreen />
      ) : (
        <PlaceholderScreen title={resolved.route.title} />
      );
  }
}
