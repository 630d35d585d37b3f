// Typed calls of the core commands behind the settings area: networks, the
// overview of endpoints and links, the wipe, notifications and the update check.
import { invoke } from './client';

export interface NetworkRow {
  chainId: number;
  name: string;
  symbol: string;
  /** Shown form: a URL with credentials is reduced to its origin. */
  rpcUrl: string;
  rpcUrlEditable: boolean;
  builtIn: boolean;
  taloxen: boolean;
  launched: boolean;
  active: boolean;
  override: boolean;
}

export interface NetworkHealth {
  ok: boolean;
  blockNumber?: number | string;
  latencyMs?: number;
  error?: string;
}

export interface SystemAddressRow {
  label: string;
  aboutLabel: string;
  address: string;
  short: string;
}

export interface SettingsOverview {
  version: string;
  chainId: number;
  chainName: string;
  nativeSymbol: string;
  taloxen: boolean;
  mainnetChainId: number;
  mainnetName: string;
  rpcUrl: string;
  indexerUrl: string;
  explorerUrl: string;
  testnetExplorerUrl: string;
  systemAddresses: SystemAddressRow[];
  releasesIndexUrl: string;
  privacyUrl: string;
  privacyLabel: string;
  storeLinks: { label: string; detail: string; url: string }[];
  bridgeUrl: string;
  debugMode: boolean;
  requireBiometric: boolean;
}

export interface NotificationSettings {
  enabled: boolean;
  incoming: boolean;
  confirmations: boolean;
  security: boolean;
}

export type PermissionState = 'granted' | 'denied' | 'undetermined' | 'unsupported';

export interface UpdateResult {
  current: string;
  latest: string;
  updateAvailable: boolean;
}

export type UpdateCheck =
  | { state: 'checking' }
  | { state: 'ok'; result: UpdateResult; checkedAt: string }
  | { state: 'error'; message: string; checkedAt: string };

export interface CustomNetworkFields {
  chainId: number;
  name: string;
  rpcUrl: string;
  nativeCurrency?: { name: string; symbol: string };
  explorerUrl?: string;
  indexerUrl?: string;
  taloxen: boolean;
}

export const settings = {
  networks: () => invoke<NetworkRow[]>('networks_overview'),
  overview: () => invoke<SettingsOverview>('settings_overview'),
  health: (chainId: number) => invoke<NetworkHealth>('check_network_health', { chainId }),
  probeChainId: (url: string) => invoke<number>('probe_rpc_chain_id', { url }),
  addCustomNetwork: (fields: CustomNetworkFields) => invoke<unknown>('add_custom_network', { ...fields }),
  removeCustomNetwork: (chainId: number) => invoke<null>('remove_custom_network', { chainId }),
  setRpcOverride: (chainId: number, url?: string) =>
    invoke<unknown>('set_builtin_rpc_override', url === undefined ? { chainId } : { chainId, url }),
  setLockTimeout: (minutes: number) => invoke<null>('set_wallet_lock_timeout_minutes', { minutes }),
  lockTimeout: () => invoke<number>('get_wallet_lock_timeout_minutes'),
  lock: () => invoke<null>('lock_wallet_profile'),
  accountCount: () => invoke<unknown[]>('list_accounts', {}).then((list) => list.length),
  wipe: () => invoke<{ localStoreKeys: number; vaultEntries: number }>('wipe_wallet_data'),

  notificationSettings: () => invoke<NotificationSettings>('get_notification_settings'),
  setNotificationSettings: (partial: Partial<NotificationSettings>) =>
    invoke<NotificationSettings>('set_notification_settings', { ...partial }),
  permission: () => invoke<PermissionState>('get_notification_permission'),
  requestPermission: () => invoke<PermissionState>('request_notification_permission'),
  sendTest: () => invoke<boolean>('send_test_notification'),
  checkNow: () => invoke<number>('check_for_new_activity', { silentFirstRun: false }),
  checkForUpdate: () => invoke<UpdateCheck>('check_for_update'),
};
