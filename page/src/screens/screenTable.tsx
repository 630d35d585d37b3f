// Which screen renders each route, and how it enters the stack.
import type { FunctionComponent } from 'preact';

import type { ResolvedRoute } from '../routes';
import { AccountsTab } from './(tabs)/AccountsTab';
import { ActivityTab } from './(tabs)/ActivityTab';
import { AppsTab } from './(tabs)/AppsTab';
import { SecurityTab } from './(tabs)/SecurityTab';
import { HomeTab } from './(tabs)/HomeTab';
import { AddAccountScreen } from './AddAccountScreen';
import { ConnectExistingScreen } from './ConnectExistingScreen';
import { AccountDetailScreen } from './everyday/AccountDetailScreen';
import { ActivityDetailScreen } from './everyday/ActivityDetailScreen';
import { AddressBookScreen } from './everyday/AddressBookScreen';
import { NftDetailScreen } from './everyday/NftDetailScreen';
import { NftsScreen } from './everyday/NftsScreen';
import { ReceiveScreen } from './everyday/ReceiveScreen';
import { TokenDetailScreen } from './everyday/TokenDetailScreen';
import { TokensScreen } from './everyday/TokensScreen';
import { DappBrowserScreen } from './dapp/DappBrowserScreen';
import { DappConnectionScreen } from './dapp/DappConnectionScreen';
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
import { DevicesScreen } from './security/DevicesScreen';
import { GuardiansScreen } from './security/GuardiansScreen';
import { PqDetailsScreen } from './security/PqDetailsScreen';
import { ReadinessReportScreen } from './security/ReadinessReportScreen';
import { RecoveryScreen } from './security/RecoveryScreen';
import { ScanRecipientScreen } from './send/ScanRecipientScreen';
import { SendScreen } from './send/SendScreen';
import { TransactionReviewScreen } from './send/TransactionReviewScreen';
import { AboutScreen } from './settings/AboutScreen';
import { BridgeScreen } from './settings/BridgeScreen';
import { DeveloperModeScreen } from './settings/DeveloperModeScreen';
import { NetworksScreen } from './settings/NetworksScreen';
import { NetworkVerificationScreen } from './settings/NetworkVerificationScreen';
import { NotificationSettingsScreen } from './settings/NotificationSettingsScreen';
import { NotificationsScreen } from './settings/NotificationsScreen';
import { SettingsScreen } from './settings/SettingsScreen';
import { SiteMapScreen } from './SiteMapScreen';
import { StartScreen } from './StartScreen';
import { UnlockScreen } from './UnlockScreen';
import { WalletConnectPairScreen } from './walletconnect/WalletConnectPairScreen';
import type { ScreenProps } from './screenProps';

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
  '/recovery': RecoveryScreen,
  '/pq-details': PqDetailsScreen,
  '/readiness-report': ReadinessReportScreen,
  '/devices': DevicesScreen,
  '/guardians': GuardiansScreen,
  '/send': SendScreen,
  '/scan-recipient': ScanRecipientScreen,
  '/transaction-review': TransactionReviewScreen,
  '/account-detail': AccountDetailScreen,
  '/receive': ReceiveScreen,
  '/activity-detail': ActivityDetailScreen,
  '/tokens': TokensScreen,
  '/token-detail': TokenDetailScreen,
  '/nfts': NftsScreen,
  '/nft-detail': NftDetailScreen,
  '/address-book': AddressBookScreen,
  '/dapp-browser': DappBrowserScreen,
  '/message-signing-review': MessageSigningReviewScreen,
  '/dapp-connection': DappConnectionScreen,
  '/walletconnect-pair': WalletConnectPairScreen,
  '/settings': SettingsScreen,
  '/networks': NetworksScreen,
  '/network-verification': NetworkVerificationScreen,
  '/developer-mode': DeveloperModeScreen,
  '/about': AboutScreen,
  '/bridge': BridgeScreen,
  '/notification-settings': NotificationSettingsScreen,
  '/notifications': NotificationsScreen,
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
