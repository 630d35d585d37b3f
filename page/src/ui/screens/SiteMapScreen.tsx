import { screenRoutes, TAB_GROUP } from '../../routes';

/** Lists every screen route with a link to it. */
export function SiteMapScreen() {
  return (
    <main class="tl-page px-page bg-tl-black">
      <h1 class="tl-display text-page-title text-tl-bone">Site map</h1>
      <ul class="tl-card tl-list bg-tl-panel border-tl-line rounded-lg">
        {screenRoutes.map((route) => {
          const href = route.tab ? `/${TAB_GROUP}${route.path}` : route.path;
          return (
            <li key={route.path} class="min-h-row-comfy tl-row border-tl-line">
              <a class="text-body text-tl-bone" href={href}>
                {route.title}
              </a>
              <span class="tl-mono text-caption text-tl-mist">{href}</span>
            </li>
          );
        })}
      </ul>
    </main>
  );
}
