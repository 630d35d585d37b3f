// Typed calls of the core commands behind the security centre, the recovery
// screen and the device keys. Shapes mirror the core's replies.
import { invoke } from './client';
import type { AccountSnapshot } from './hooks';

export interface SecurityRecord {
  mode: string;
  recovery: 'active' | 'missing' | string;
  pqLayerEnabled?: boolean;
  rotationRecommended?: boolean;
}

export interface HashLadderStatus {
  address?: string;
  deployed?: boolean;
  signaturesLeft?: number | string;
  policyVersion?: number | string;
}

/** The snapshot fields the security screens read beyond the shared ones. */
export type SecuritySnapshot = AccountSnapshot & {
  account: AccountSnapshot['account'] & { security: SecurityRecord };
  walletPreview?: { keyVersion?: number; lastRotationAt?: string; currentPublicKeyCommitment?: string };
  pqProfile?: { keyVersion?: number; lastRotationAt?: string; currentPublicKeyCommitment?: string };
  pqAccount?: { salt?: string; deployed?: boolean; accountAddress?: string };
  pqCurrentPublicKeyCommitment?: string;
  hashLadderStatus?: HashLadderStatus;
  isTaloxenDevnet?: boolean;
  pqRotateStatus?: 'idle' | 'requesting' | 'success' | 'error';
  pqRotateError?: string;
  pqRotateReceipt?: { transactionHash?: string; status?: string };
  pqTxStatus?: string;
  pqTxError?: string;
  pqTxReceipt?: Record<string, unknown>;
  activity?: Array<Record<string, unknown>>;
  latestBlock?: string;
};

export interface BackupState {
  backedUp: boolean;
  lastBackupAt?: string;
  /** An earlier version's kit time that named no account (so it counts for none). */
  unattributedBackupAt?: string;
}

/** One key-backed account and whether its current key has a Recovery Kit. */
export interface AccountBackupStatus {
  id: string;
  label: string;
  accountAddress: string;
  keyType: 'mldsa65' | 'hash-ladder';
  backup: BackupState;
}

export interface RehearsalResult {
  backupFormat: string;
  keyVersion: number;
  accountAddress: string;
  checkedAt: string;
  ok: boolean;
  detail: string;
}

export interface KitSummary {
  encrypted: boolean;
  format?: string;
  chainId: number;
  accountAddress: string;
  deploymentPublicKey: string;
  currentPublicKeyCommitment?: string;
  keyVersion: number;
  lastRotationAt?: string;
  keyType: 'mldsa65' | 'hash-ladder';
}

export interface PendingRotation {
  keyType: 'mldsa65' | 'hash-ladder';
  transactionHash?: string;
  submittedAt?: string;
}

export interface DeviceKeyRecord {
  id: string;
  chainId: number;
  accountAddress: string;
  label: string;
  commitment: string;
  publicKey: string;
  scope: { targets: string[]; valueLimitWei: string; windowSeconds: string; expiry: string };
  enrolledAt: number;
  enrolledTx: string;
  revokedAt?: number;
  revokedTx?: string;
  pending?: boolean;
}

export interface DeviceKeyChainView {
  accountAddress: string;
  commitment: string;
  exists: boolean;
  active: boolean;
  enrolledVersion: string;
  policyVersion: string;
  scope: {
    enrolled: boolean;
    active: boolean;
    anyTarget: boolean;
    expiry: string;
    windowSeconds: string;
    windowStart: string;
    valueLimitWei: string;
    spentWei: string;
  };
}

export type DeviceKeyEntry = DeviceKeyRecord & { chain?: DeviceKeyChainView; chainError?: string };

export const security = {
  readinessScore: (record: SecurityRecord) => invoke<number>('readiness_score', { security: record }),
  exportReadinessReport: (account: AccountSnapshot['account']) =>
    invoke<boolean>('export_readiness_report', { account }),
  exportDebugBundle: (args: Record<string, unknown>) => invoke<boolean>('export_debug_bundle', args),

  getBackupState: (chainId?: number) => invoke<BackupState>('get_backup_state', { chainId }),
  getRehearsalState: (chainId?: number) =>
    invoke<{ lastRehearsalAt?: string }>('get_rehearsal_state', { chainId }),
  saveEncryptedKit: (backupPasscode: string, chainId?: number) =>
    invoke<BackupState>('save_encrypted_recovery_kit', { backupPasscode, chainId }),
  savePlainKit: (chainId?: number) => invoke<null>('save_plain_recovery_kit', { chainId }),
  listAccountBackups: (chainId?: number) =>
    invoke<AccountBackupStatus[]>('list_account_backup_states', { chainId }),
  /** One kit file for every account without one; answers the accounts saved. */
  saveMissingKits: (backupPasscode: string, chainId?: number) =>
    invoke<AccountBackupStatus[]>('save_missing_recovery_kits', { backupPasscode, chainId }),
  /** A kit file picked in the system's open dialog, or null when cancelled. */
  openKitFile: () =>
    invoke<{ fileName: string; text: string } | null>('open_text_file', { title: 'Open Recovery Kit', json: true }),
  inspectKit: (text: string, passcode: string, chainId?: number) =>
    invoke<KitSummary>('inspect_taloxen_dev_pq_backup', { text, passcode, chainId }),
  restoreKit: (text: string, walletPasscode: string, chainId?: number) =>
    invoke<unknown>('restore_taloxen_dev_pq_backup', { text, walletPasscode, chainId }),
  /** With `text`, the pasted kit is rehearsed instead of a fresh export. */
  rehearse: (backupPasscode: string, chainId?: number, text?: string) =>
    invoke<RehearsalResult>('rehearse_taloxen_dev_pq_recovery', { backupPasscode, chainId, text }),
  pendingRotation: () => invoke<PendingRotation | null>('get_pending_key_rotation'),
  formatSignaturesLeft: (status?: HashLadderStatus) =>
    invoke<string>('format_signatures_left', status ? { status } : {}),

  listDeviceKeys: (chainId: number, accountAddress: string, rpcUrl?: string) =>
    invoke<DeviceKeyEntry[]>('list_device_keys_with_chain_state', { chainId, accountAddress, rpcUrl }),
  enrollDeviceKey: (args: {
    chainId: number;
    rpcUrl?: string;
    accountAddress: string;
    salt?: string;
    label: string;
    devicePublicKey: string;
    target?: string;
    valueLimitTlx: string;
    windowHours: string;
    expiryDays: string;
  }) => invoke<DeviceKeyRecord>('enroll_device_key', { ...args }),
  revokeDeviceKey: (args: {
    chainId: number;
    rpcUrl?: string;
    accountAddress: string;
    salt?: string;
    commitment: string;
  }) => invoke<DeviceKeyRecord | null>('revoke_device_key', { ...args }),
  forgetDeviceKey: (id: string) => invoke<null>('forget_device_key', { id }),
  formatBalanceWei: (wei: string) => invoke<string>('format_balance_wei', { wei }),
};
