// Opens the review screen of each dapp request the core announces, one at a
// time: a request that arrives while another review is on screen waits until
// that screen is left, so it never pushes the review under way aside (which
// would reject it).
import { listen } from '../bridge/client';
import type { DappRequestEvent } from '../bridge/dapp';
import { currentLocation, navigate, onLocationChange } from '../router';
import { DappReviewQueue, reviewOnScreen } from './dappRoutes';

export function installDappRequestRouter(): () => void {
  const queue = new DappReviewQueue();
  const onScreen = () => {
    const location = currentLocation();
    return reviewOnScreen(location.pathname, location.params);
  };
  const openNext = () => {
    const path = queue.next(onScreen());
    if (path) navigate(path);
  };
  const stopRequests = listen<DappRequestEvent>('dapp-request', (event) => {
    const path = queue.arrive(event, onScreen());
    if (path) navigate(path);
  });
  const stopSettled = listen<{ id: string }>('dapp-request-settled', (event) => {
    if (typeof event?.id === 'string') queue.settle(event.id);
  });
  const stopLocation = onLocationChange(() => openNext());
  return () => {
    stopRequests();
    stopSettled();
    stopLocation();
  };
}
