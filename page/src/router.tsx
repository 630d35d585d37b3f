// In-page navigation over the route table: every screen has its own URL (the
// host serves a document for each), so push/replace go through the History
// API and a reload lands on the same screen.
import { useEffect, useState } from 'preact/hooks';

import { ScrollMemory } from './lib/scrollMemory';

export type NavigationAction = 'initial' | 'push' | 'replace' | 'back';

export interface Location {
  /** The location pathname, e.g. `/onboarding/welcome` or `/(tabs)/home`. */
  pathname: string;
  /** Query parameters of the location. */
  params: URLSearchParams;
  /** Distinguishes two visits of the same path. */
  key: number;
  action: NavigationAction;
}

let counter = 0;
const scrollMemory = new ScrollMemory();
let current: Location = readLocation('initial');
const listeners = new Set<(location: Location) => void>();

function readLocation(action: NavigationAction): Location {
  return {
    pathname: window.location.pathname,
    params: new URLSearchParams(window.location.search),
    key: ++counter,
    action,
  };
}

function publish(action: NavigationAction) {
  current = readLocation(action);
  for (const listener of Array.from(listeners)) listener(current);
}

if (window.history.length <= 1 && window.history.state === null) {
  // The first document of the window: going back from here leaves the page.
  window.history.replaceState('root', '');
}

window.addEventListener('popstate', () => publish('back'));

/** Opens `path` (which may carry a query): pushes it, or replaces the current entry. */
export function navigate(path: string, options: { replace?: boolean } = {}) {
  if (!options.replace) scrollMemory.leave(window.location.pathname + window.location.search, window.scrollY);
  if (options.replace) window.history.replaceState(window.history.state, '', path);
  else window.history.pushState(null, '', path);
  publish(options.replace ? 'replace' : 'push');
}

/** Goes back one screen; with nothing to go back to, `fallback` replaces the current one. */
export function goBack(fallback = '/') {
  if (window.history.length > 1 && window.history.state !== 'root') window.history.back();
  else navigate(fallback, { replace: true });
}

/**
 * Scrolls the screen just shown: a screen gone back to returns to where the
 * user left it (once its content is tall enough, within a few frames); any
 * other opens at its top.
 */
export function restoreScroll(location: Location): () => void {
  const y = scrollMemory.arrive(window.location.pathname + window.location.search, location.action);
  window.scrollTo(0, y);
  let frame = 0;
  let tries = 10;
  const follow = () => {
    if (Math.abs(window.scrollY - y) < 1 || --tries <= 0) return;
    window.scrollTo(0, y);
    frame = requestAnimationFrame(follow);
  };
  if (y > 0) frame = requestAnimationFrame(follow);
  return () => cancelAnimationFrame(frame);
}

export function currentLocation(): Location {
  return current;
}

/** Calls `listener` after every change of location; answers the unregister operation. */
export function onLocationChange(listener: (location: Location) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useLocation(): Location {
  const [location, setLocation] = useState(current);
  useEffect(() => {
    listeners.add(setLocation);
    setLocation(current);
    return () => {
      listeners.delete(setLocation);
    };
  }, []);
  return location;
}
