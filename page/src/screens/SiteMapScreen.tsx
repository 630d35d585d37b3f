import { PageContainer, PageHeader } from '../components/Page';
import { screenRoutes, TAB_GROUP } from '../routes';
import { navigate } from '../router';

/** Lists every screen route with a link to it. */
export function SiteMapScreen() {
  return (
    <PageContainer id="sitemap">
      <PageHeader title="Site map" />
      <ul class="tl-card tl-list">
        {screenRoutes.map((route) => {
          const href = route.tab ? `/${TAB_GROUP}${route.path}` : route.path;
          return (
            <li key={route.path} class="min-h-row-comfy tl-row">
              <a
                class="text-tl-bone"
                href={href}
                onClick={(e) => {
                  e.preventDefault();
                  navigate(href);
                }}
              >
                {route.title}
              </a>
              <span class="tl-mono text-caption text-tl-mist">{href}</span>
            </li>
          );
        })}
      </ul>
    </PageContainer>
  );
}
