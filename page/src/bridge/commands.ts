// Typed calls of the core commands the screens use. Shapes mirror the core's
// replies; the rules behind them live in the core.
import { invoke } from './client';

export type KeyType = 'mldsa65' | 'hash-ladder';

export interface WalletPreview {
  version: number;
  chainId: number;
  accountAddress: string;
  deploymentPublicKey: string;
  deploymentSalt: string;
  keyVersion: number;
  updatedAt: string;
  keyType?: KeyType;
}

export type BootStatus = 'unlocked' | 'read-only-ready' | 'migrate-required' | 'no-wallet' | 'error';

export interface WalletBootState {
  status: BootStatus;
  chainId: number;
  preview?: WalletPreview;
  error?: string;
}

export interface AccountEntry {
  id: string;
  kind: 'pq' | 'watch';
  label: string;
  address?: string;
  slot?: string;
  hidden?: boolean;
  createdAt?: string;
}

export interface ChainDefinition {
  chainId: number;
  name: string;
  rpcUrl: string;
  nativeCurrency: { name: string; symbol: string; decimals: number };
  taloxen: boolean;
  builtIn: boolean;
}

export interface RecoveryKitSummary {
  [field: string]: unknown;
}

export interface PageRules {
  minPasscodeLength: number;
  accountLabelMaxLength: number;
}

/** Wrong wallet passcodes in a row, and how long until the next attempt is accepted. */
export interface UnlockWait {
  wrongInARow: number;
  retryInMs: number;
}

export const core = {
  configuredChainId: () => invoke<number>('configured_chain_id'),
  getSelectedChainId: () => invoke<number | null>('get_selected_chain_id'),
  setSelectedChainId: (chainId: number) => invoke<null>('set_selected_chain_id', { chainId }),
  builtinChainDefinitions: () => invoke<ChainDefinition[]>('builtin_chain_definitions'),
  getChainDefinition: (chainId: number) =>
    invoke<ChainDefinition | null>('get_chain_definition', { chainId }),
  loadCustomNetworks: () => invoke<ChainDefinition[]>('load_custom_networks'),
  ensureAccountsRegistry: () => invoke<unknown>('ensure_accounts_registry'),

  getWalletBootState: (chainId?: number) =>
    invoke<WalletBootState>('get_wallet_boot_state', chainId === undefined ? {} : { chainId }),
  createEncryptedWalletProfile: (passcode: string, chainId: number, keyType: KeyType) =>
    invoke<WalletPreview>('create_encrypted_wallet_profile', { passcode, chainId, keyType }),
  getUnlockWait: () => invoke<UnlockWait>('get_unlock_wait'),
  unlockWalletProfile: (passcode: string, chainId?: number) =>
    invoke<WalletPreview>('unlock_wallet_profile', { passcode, chainId }),
  migrateLegacyWalletProfile: (passcode: string, chainId?: number) =>
    invoke<WalletPreview>('migrate_legacy_wallet_profile', { passcode, chainId }),
  lockWalletProfile: () => invoke<null>('lock_wallet_profile'),
  isWalletUnlocked: () => invoke<boolean>('is_wallet_unlocked'),
  getWalletLockTimeoutMinutes: () => invoke<number>('get_wallet_lock_timeout_minutes'),

  getActiveAccount: () => invoke<AccountEntry | null>('get_active_account'),
  createAccount: (args: { label?: string; passcode?: string; chainId?: number; keyType: KeyType }) =>
    invoke<AccountEntry>('create_account', { ...args }),
  importAccountFromKit: (args: {
    encoded: string;
    kitPasscode?: string;
    label?: string;
    walletPasscode?: string;
    chainId?: number;
  }) => invoke<AccountEntry>('import_account_from_kit', { ...args }),
  addWatchOnlyAccount: (address: string, label?: string) =>
    invoke<AccountEntry>('add_watch_only_account', { address, label }),
  setActiveAccount: (id: string, chainId?: number) =>
    invoke<AccountEntry>('set_active_account', { id, chainId }),
  renameAccount: (id: string, label: string) => invoke<null>('rename_account', { id, label }),

  inspectRecoveryKit: (text: string, passcode?: string, chainId?: number) =>
    invoke<RecoveryKitSummary>('inspect_taloxen_dev_pq_backup', { text, passcode, chainId }),
  restoreRecoveryKit: (text: string, walletPasscode: string, chainId?: number) =>
    invoke<WalletPreview | null>('restore_taloxen_dev_pq_backup', { text, walletPasscode, chainId }),

  importBackupIntoNewSlot: (text: string, kitPasscode: string, walletPasscode: string, chainId?: number) =>
    invoke<{ slot: string; preview: WalletPreview | null }>('import_backup_into_new_slot', {
      text,
      kitPasscode,
      walletPasscode,
      chainId,
    }),
  switchWalletSlot: (slot: string, chainId?: number) =>
    invoke<WalletBootState>('switch_wallet_slot', { slot, chainId }),
  isHashLadderActive: (chainId: number, rpcUrl?: string) =>
    invoke<{ active: boolean; forkBlock?: string | number }>('is_hash_ladder_active', {
      chainId,
      rpcUrl,
    }),
  hashLadderOptionDetail: (availability: {
    checking: boolean;
    active: boolean;
    forkBlock?: string | number;
  }) => invoke<string>('hash_ladder_option_detail', { ...availability }),
  checkHashLadderCreation: (chainId: number) =>
    invoke<null>('check_hash_ladder_creation', { chainId }),
  pageRules: () => invoke<PageRules>('page_rules'),

  formatAddress: (address: string) => invoke<string>('format_address', { address }),
  formatNativeAmount: (wei: string) =>
    invoke<string>('format_native_amount_input', { wei, decimals: 18, maximumFractionDigits: 4 }),
  runtimeSwitches: () =>
    invoke<{ debugMode: boolean; requireBiometric: boolean }>('runtime_switches'),
  openExternalUrl: (url: string) => invoke<null>('open_external_url', { url }),
  readClipboardText: () => invoke<string | null>('read_clipboard_text'),
  saveTextFile: (fileName: string, contents: string, title: string) =>
    invoke<boolean>('save_text_file', { fileName, contents, title }),
};
