// Which screen renders each route, and how it enters the stack.
import type { FunctionComponent } from 'preact';

import type { ResolvedRoute } from '../routes';
import { AccountsTab, ActivityTab, AppsTab, SecurityTab } from './(tabs)/PendingTabs';
import { HomeTab } from './(tabs)/HomeTab';
import { AddAccountScreen } from './AddAccountScreen';
import { ConnectExistingScreen } from './ConnectExistingScreen';
import { DappBrowserScreen } from './dapp/DappBrowserScreen';
import { MessageSigningReviewScreen } from './dapp/MessageSigningReviewScreen';
import { NotFoundScreen } from './NotFoundScreen';
import { AccountLabelScreen } from './onboarding/AccountLabelScreen';
import { AddressScreen } from './onboarding/AddressScreen';
import { ConfirmPasscodeScreen } from './onboarding/ConfirmPasscodeScreen';
import { GeneratingScreen } from './onboarding/GeneratingScreen';
import { PasscodeScreen } from './onboarding/PasscodeScreen';
import { RecoveryEducationScreen } from './onboarding/RecoveryEducationScreen';
import { SummaryScreen } from './onboarding/SummaryScreen';
import { WelcomeScreen } from './onboarding/WelcomeScreen';
import { PlaceholderScreen } from './PlaceholderScreen';
import { SiteMapScreen } from './SiteMapScreen';
import { StartScreen } from './StartScreen';
import { UnlockScreen } from './UnlockScreen';

export interface ScreenProps {
  params: URLSearchParams;
}

const screens: Record<string, FunctionComponent<ScreenProps>> = {
  '/': StartScreen,
  '/unlock': UnlockScreen,
  '/onboarding/welcome': WelcomeScreen,
  '/onboarding/passcode': PasscodeScreen,
  '/onboarding/confirm-passcode': ConfirmPasscodeScreen,
  '/onboarding/generating': GeneratingScreen,
  '/onboarding/address': AddressScreen,
  '/onboarding/account-label': AccountLabelScreen,
  '/onboarding/recovery-education': RecoveryEducationScreen,
  '/onboarding/summary': SummaryScreen,
  '/add-account': AddAccountScreen,
  '/connect-existing': ConnectExistingScreen,
  '/home': HomeTab,
  '/activity': ActivityTab,
  '/accounts': AccountsTab,
  '/apps': AppsTab,
  '/security': SecurityTab,
  '/dapp-browser': DappBrowserScreen,
  '/message-signing-review': MessageSigningReviewScreen,
};

export function screenFor(resolved: ResolvedRoute): FunctionComponent<ScreenProps> {
  if (resolved.kind === 'sitemap') return SiteMapScreen;
  if (resolved.kind === 'not-found') {
    const path = resolved.path;
    return () => <NotFoundScreen path={path} />;
  }
  const route = resolved.route;
  return screens[route.path] ?? (() => <PlaceholderScreen title={route.title} />);
}

export type Transition = 'fade' | 'slide-right' | 'slide-up' | 'default' | 'none';

export function transitionFor(resolved: ResolvedRoute): Transition {
  if (resolved.kind !== 'screen') return 'default';
  const path = resolved.route.path;
  if (path === '/unlock' || path.startsWith('/onboarding/')) return 'fade';
  if (path === '/dapp-browser' || path === '/walletconnect-pair') return 'slide-right';
  if (path === '/dapp-connection' || path === '/message-signing-review') return 'slide-up';
  if (resolved.route.tab) return 'none';
  return 'default';
}
