// Links that open the wallet from outside (wc: pairing links, ethereum:
// payment requests). The host keeps the newest link until the page takes it;
// the core checks it and answers what it asks for. A locked wallet asks for
// the passcode first and then continues to the linked screen. Opening a link
// changes nothing by itself: not even the selected network.
import { invoke, listen } from '../bridge/client';
import { core } from '../bridge/commands';
import { showAlert } from '../components/Alert';
import { normaliseRoutePath } from '../routes';
import { linkedPath, type WalletLink } from './linkRoutes';
import { currentLocation, navigate } from '../router';

const LINK_FAILED_TITLE = 'Link not opened';

/** The waiting link, checked by the core; a refused link shows why and opens nothing. */
async function takeLink(): Promise<WalletLink | undefined> {
  try {
    return (await invoke<WalletLink | null>('take_wallet_link')) ?? undefined;
  } catch (e) {
    showAlert(LINK_FAILED_TITLE, (e as Error).message || 'The wallet could not read this link.');
    return undefined;
  }
}

/**
 * Opens the waiting link, if any, for a wallet in boot `status`: unlocked
 * goes straight to the linked screen, locked through the unlock screen.
 * Answers whether it navigated.
 */
export async function openWaitingLink(status: string): Promise<boolean> {
  const link = await takeLink();
  if (!link) return false;
  if (status === 'no-wallet') {
    // Not kept for later: a payment request turning up after onboarding would surprise.
    showAlert(LINK_FAILED_TITLE, 'Create or add a wallet first, then open the link again.');
    return false;
  }
  // A payment link's chain travels in the route: the network is switched
  // only when the user, unlocked and looking at the request, chooses to.
  const path = linkedPath(link);
  if (status === 'unlocked') navigate(path);
  else navigate(`/unlock?${new URLSearchParams({ next: path })}`, { replace: currentLocation().pathname === '/unlock' });
  return true;
}

async function openFromAnyScreen() {
  const state = await core.getWalletBootState(await core.configuredChainId());
  await openWaitingLink(state.status);
}

/**
 * Follows links that reach the open window (a second launch). A link that
 * arrived while the page was loading is taken when it has loaded; on the
 * start screen the start-up routing takes it instead.
 */
export function installWalletLinks(): () => void {
  if (normaliseRoutePath(currentLocation().pathname) !== '/') void openFromAnyScreen().catch(() => {});
  return listen('wallet-link', () => {
    void openFromAnyScreen().catch(() => {});
  });
}
