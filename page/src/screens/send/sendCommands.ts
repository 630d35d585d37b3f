// The core commands of the send flow. Every rule (amounts, recipients, the
// review, fees, the single confirm) is the core's; these only carry the calls.
import { invoke } from '../../bridge/client';

export interface SendToken {
  address: string;
  symbol: string;
  decimals: number;
  balance?: string;
  hidden?: boolean;
}

export interface FormCard {
  severity: 'info' | 'review' | 'warning' | 'critical';
  title: string;
  detail: string;
}

export interface PreparedTransfer {
  target: string;
  valueWei: string;
  data: string;
  recipient: string;
}

export interface SendForm {
  amount: string | null;
  amountInvalid: boolean;
  insufficient: boolean;
  recipient: string | null;
  recipientInvalid: boolean;
  prepared: PreparedTransfer | null;
  cards: FormCard[];
}

export interface TransferSimulation {
  willSucceed: boolean;
  revertReason?: string;
  gasEstimate?: string;
  gasPriceWei?: string;
  maxFeeWei?: string;
  totalOutWei?: string;
  senderBalanceBeforeWei?: string;
  insufficientFunds?: boolean;
}

export interface ReviewWarning {
  id: string;
  severity: 'critical' | 'warning' | 'review';
  title: string;
  detail: string;
}

export interface BalanceChange {
  asset: string;
  kind: 'value' | 'token' | 'nft' | 'fee';
  deltaWei: string;
  label: string;
}

export interface ReviewModel {
  action: string;
  call?: { name: string; summary: string; known: boolean } | null;
  balanceChanges: BalanceChange[];
  approval?: { spender: string; amountWei: string; unlimited: boolean } | null;
  contractCall: boolean;
  unknownContract: boolean;
  simulation: { state: 'ok' | 'reverts' | 'unavailable' | 'skipped'; label: string; detail?: string };
  warnings: ReviewWarning[];
  disclaimer: string;
}

export interface FeeAnswer {
  feeText: string;
  customValid: boolean;
  feeCaps: string;
}

export interface ReviewView {
  reviewId: string;
  requestId: string | null;
  invalid: boolean;
  target: string | null;
  targetShort: string | null;
  recipient: string | null;
  recipientShort: string | null;
  valueWei: string | null;
  data: string;
  amountLabel: string;
  token: { symbol: string; decimals: number; address: string } | null;
  review: ReviewModel;
  targetHasCode: boolean | null;
  simulation: TransferSimulation | null;
  simulationError: string | null;
  walletApi: {
    success?: boolean;
    revert?: string;
    risk?: { id: string; severity: string; title: string; detail: string }[];
  } | null;
  reverts: boolean;
  insufficient: boolean;
  insufficientDetail: string;
  needsAcknowledgement: boolean;
  hashLadder: boolean;
  hashLadderMaxFeeWei: string | null;
  signaturesLeft: string;
  gasEstimate: string | null;
  totalOutLabel: string;
  feeOptions: { level: 'slow' | 'normal' | 'fast'; gasTipCap: string; gasFeeCap: string; subtitle: string }[] | null;
  fee: FeeAnswer;
}

export type FeeChoice = 'slow' | 'normal' | 'fast' | 'custom';

export const sendCore = {
  checkForm: (args: {
    amount: string;
    recipient: string;
    token?: SendToken;
    availableWei?: string;
    nativeSymbol?: string;
  }) => invoke<SendForm>('check_send_form', args),
  quickAmount: (args: {
    snapshotId: string | number;
    choice: '10' | '25' | '50' | 'max';
    token?: SendToken;
    recipient: string;
  }) => invoke<{ amount: string }>('send_quick_amount', args),
  extractRecipient: (text: string) => invoke<{ address: string }>('extract_recipient', { text }),
  recentRecipients: (args: { activity: unknown[]; account: string; limit?: number }) =>
    invoke<{ address: string; short: string }[]>('recent_recipients', args),
  openReview: (args: Record<string, string | number | undefined>) =>
    invoke<ReviewView>('review_open', args),
  reviewFee: (reviewId: string, fee: FeeChoice, customGwei: string) =>
    invoke<FeeAnswer>('review_fee', { reviewId, fee, customGwei }),
  confirmReview: (args: { reviewId: string; fee: FeeChoice; customGwei: string; acknowledged: boolean }) =>
    invoke<Record<string, unknown>>('review_confirm', args),
  closeReview: (reviewId: string) => invoke<null>('review_close', { reviewId }),
  loadTokenBalances: (args: { chainId: number; rpcUrl?: string; indexerUrl?: string; address: string }) =>
    invoke<{ status: string; tokens: SendToken[]; error?: string }>('load_token_balances', args),
  listContacts: () => invoke<{ label: string; address: string }[]>('list_contacts', {}),
  formatBalanceWei: (wei: string, fractionDigits?: number) =>
    invoke<string>('format_balance_wei', { wei, fractionDigits }),
  formatTokenUnits: (amount: string, decimals: number) =>
    invoke<string>('format_token_units', { amount, decimals }),
};
