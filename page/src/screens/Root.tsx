import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { AlertHost } from '../components/Alert';
import { Announcer } from '../components/Announcer';
import { TabBar } from '../components/TabBar';
import { installAutoLock } from '../lib/autoLock';
import { installDappRequestRouter } from '../lib/dappRequests';
import { beginStartup } from '../lib/startup';
import { focusScreenHeading } from '../lib/screenFocus';
import { installWalletLinks } from '../lib/walletLinks';
import { startWalletConnectIfSessions } from '../walletconnect/client';
import { resolveRoute } from '../routes';
import { restoreScroll, useLocation } from '../router';
import { screenFor, transitionFor } from './screenTable';

// Registered font names, each one face (see theme/fonts.css).
const FONT_FACES = [
  '500 16px SpaceGrotesk',
  '500 16px SpaceGrotesk-Medium',
  '600 16px SpaceGrotesk-Semibold',
  '700 16px SpaceGrotesk-Bold',
  '400 16px Inter',
  '500 16px Inter-Medium',
  '600 16px Inter-Semibold',
  '400 16px JetBrainsMono',
  '500 16px JetBrainsMono-Medium',
];

function loadFonts(): Promise<unknown> {
  if (!document.fonts) return Promise.resolve();
  // A face that fails to load falls back to the next family; the page still starts.
  return Promise.allSettled(FONT_FACES.map((face) => document.fonts.load(face)));
}

/**
 * Escape on a stacked screen does what its back button does (an open sheet
 * takes the key first and closes instead). Screens without a back button,
 * such as the tabs and the welcome screen, ignore it.
 */
function escapeGoesBack(e: KeyboardEvent) {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  const back = document.querySelector<HTMLButtonElement>('.tl-stack-screen .tl-back');
  if (!back) return;
  e.preventDefault();
  back.click();
}

/**
 * The root of the screen tree: start-up (fonts; custom networks, the accounts
 * registry and the configured network in parallel, failures ignored, and the
 * boot state as soon as the registry is ready; then notifications), then
 * the screen stack, the tab bar on tab screens and the auto-lock watcher.
 */
export function Root() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    const fonts = loadFonts();
    // Notifications start after `ready` once they exist; until then there is nothing to start.
    const startup = beginStartup().ready;
    void Promise.all([fonts, startup]).then(() => live && setReady(true));
    // Connected dapps reach the wallet only while the client runs.
    void startup.then(() => startWalletConnectIfSessions());
    installAutoLock();
    const stopDappRequests = installDappRequestRouter();
    const stopWalletLinks = installWalletLinks();
    window.addEventListener('keydown', escapeGoesBack);
    return () => {
      live = false;
      window.removeEventListener('keydown', escapeGoesBack);
      stopDappRequests();
      stopWalletLinks();
    };
  }, []);
  const location = useLocation();
  const screenRef = useRef<HTMLDivElement>(null);
  // Before the first paint of the new screen, so it never shows at the
  // previous screen's scroll position.
  useLayoutEffect(() => restoreScroll(location), [location.key]);
  useEffect(() => {
    if (!ready || !screenRef.current) return;
    return focusScreenHeading(screenRef.current);
  }, [ready, location.key]);
  if (!ready) return <div class="tl-cover" aria-busy="true" />;
  const resolved = resolveRoute(location.pathname);
  const tab = resolved.kind === 'screen' && resolved.route.tab ? resolved.route.path : undefined;
  const Screen = screenFor(resolved);
  // The first screen of a start is painted at once: its fade would only hold
  // back the moment the window first shows something whole.
  const animation = location.action === 'back' || location.action === 'initial' ? 'none' : transitionFor(resolved);
  return (
    <div class="tl-frame">
      <div
        key={location.key}
        ref={screenRef}
        class={`tl-stack-screen tl-anim-${animation}`}
        data-route={resolved.kind === 'screen' ? resolved.route.path : resolved.kind}
      >
        <Screen params={location.params} />
      </div>
      {tab ? <TabBar active={tab} /> : null}
      <AlertHost />
      <Announcer />
    </div>
  );
}
