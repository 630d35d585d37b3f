// Opens the review screen of each dapp request the core announces.
import { listen } from '../bridge/client';
import type { DappRequestEvent } from '../bridge/dapp';
import { navigate } from '../router';
import { reviewPathFor } from './dappRoutes';

export function installDappRequestRouter(): () => void {
  return listen<DappRequestEvent>('dapp-request', (event) => {
    const path = reviewPathFor(event);
    if (path) navigate(path);
  });
}
