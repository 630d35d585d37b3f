// How an activity entry is drawn: icon, tone, amount, sub-line, status badge,
// times and day groups. Pure functions of the entry (and of "now" where the
// day matters), so the feed and the detail screen agree.

export interface ActivityEntry {
  id: string;
  type: string;
  title: string;
  detail: string;
  timestamp: string;
  occurredAt: string;
  chainId: number;
  source?: string;
  direction?: string;
  badge?: string;
  hash?: string;
  displayHash?: string;
  explorerUrl?: string;
  labels?: string[];
  from?: string;
  to?: string;
  asset?: string;
  amountLabel?: string;
  fee?: string;
  security?: string;
  status?: string;
}

export type ActivityIconName = 'send' | 'receive' | 'swap' | 'bridge' | 'security';
export type Tone = 'coral' | 'mint' | 'raised' | 'accent' | 'violet';

const ICONS: Readonly<Record<string, ActivityIconName>> = {
  send: 'send',
  receive: 'receive',
  swap: 'swap',
  bridge: 'bridge',
  security: 'security',
};
const TONES: Readonly<Record<string, Tone>> = {
  send: 'coral',
  receive: 'mint',
  swap: 'raised',
  bridge: 'accent',
  security: 'violet',
};

/** The icon of an entry's type (arrow up-right, down-left, left-right, repeat, shield). */
export function activityIcon(type: string): ActivityIconName {
  return ICONS[type] ?? 'send';
}

/** The tile tone of an entry's type. */
export function activityTone(type: string): Tone {
  return TONES[type] ?? 'raised';
}

// Transactions that never took effect: failed, or replaced by a speed-up or
// cancel, or forgotten by the network. They moved nothing.
const NOT_CARRIED_OUT: Readonly<Record<string, string>> = {
  failed: 'Failed',
  replaced: 'Replaced',
  dropped: 'Dropped',
};

function isFailed(entry: ActivityEntry): boolean {
  return entry.status !== undefined && entry.status in NOT_CARRIED_OUT;
}

function isIncoming(entry: ActivityEntry): boolean {
  return entry.type === 'receive' || (entry.type === 'bridge' && entry.direction === 'received');
}

export interface AmountText {
  text: string;
  colour: 'muted' | 'mint' | 'text';
}

/** The amount column: signed and coloured by direction; none for security entries. */
export function activityAmount(entry: ActivityEntry): AmountText | undefined {
  if (!entry.amountLabel || entry.type === 'security') return undefined;
  if (isFailed(entry)) return { text: entry.amountLabel, colour: 'muted' };
  if (isIncoming(entry)) return { text: `+${entry.amountLabel}`, colour: 'mint' };
  // A transaction that only touched the account (neither from nor to it, as
  // the factory call that deployed it) took nothing out of it.
  if (entry.direction === 'unknown') return { text: entry.amountLabel, colour: 'text' };
  if (entry.type === 'send' || entry.type === 'bridge') {
    return { text: `\u2212${entry.amountLabel}`, colour: 'text' };
  }
  return { text: entry.amountLabel, colour: 'text' };
}

/** Texts longer than 14 characters become the first six, "…" and the last four. */
export function shortAddress(text: string): string {
  return text.length > 14 ? `${text.slice(0, 6)}…${text.slice(-4)}` : text;
}

export interface TimeOptions {
  locale?: string;
  timeZone?: string;
}

function parsed(iso: string): Date | undefined {
  if (!iso) return undefined;
  const time = Date.parse(iso);
  return Number.isNaN(time) ? undefined : new Date(time);
}

/** Hour and minute of `occurredAt`; the stored relative text when it does not parse. */
export function clockTime(entry: ActivityEntry, options: TimeOptions = {}): string {
  const date = parsed(entry.occurredAt);
  if (!date) return entry.timestamp;
  return date.toLocaleTimeString(options.locale, {
    hour: '2-digit',
    minute: '2-digit',
    timeZone: options.timeZone,
  });
}

/** Day, short month, year, hour and minute of `occurredAt` (the relative text when unparseable). */
export function fullTime(entry: ActivityEntry, options: TimeOptions = {}): string {
  const date = parsed(entry.occurredAt);
  if (!date) return entry.timestamp;
  return date.toLocaleString(options.locale, {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    timeZone: options.timeZone,
  });
}

/** "Failed" (or "Replaced", "Dropped"); else "from …" / "to …" by direction; else the detail; then " · " and the time. */
export function activitySubline(entry: ActivityEntry, options: TimeOptions = {}): string {
  let lead: string;
  if (isFailed(entry)) lead = NOT_CARRIED_OUT[entry.status!]!;
  else if ((entry.direction === 'received' || entry.type === 'receive') && entry.from) {
    lead = `from ${shortAddress(entry.from)}`;
  } else if ((entry.direction === 'sent' || entry.type === 'send') && entry.to) {
    lead = `to ${shortAddress(entry.to)}`;
  } else lead = entry.detail;
  return `${lead} · ${clockTime(entry, options)}`;
}

export type BadgeTone = 'review' | 'warning' | 'positive' | 'neutral';
export interface StatusBadge {
  label: string;
  tone: BadgeTone;
}

const STATUS_BADGES: Readonly<Record<string, StatusBadge>> = {
  pending: { label: 'Pending', tone: 'review' },
  failed: { label: 'Failed', tone: 'warning' },
  success: { label: 'Confirmed', tone: 'positive' },
  // A transaction that was sped up or cancelled, or that the network forgot.
  replaced: { label: 'Replaced', tone: 'neutral' },
  dropped: { label: 'Dropped', tone: 'warning' },
};

/** The status pill of an entry; none for entries without a known status. */
export function statusBadge(status: string | undefined): StatusBadge | undefined {
  return status ? STATUS_BADGES[status] : undefined;
}

/** The entry's own badge beside the status badge, unless it would repeat it. */
export function secondaryBadge(entry: ActivityEntry): string | undefined {
  const status = statusBadge(entry.status);
  if (!entry.badge) return undefined;
  if (status && (entry.badge === status.label || entry.badge === 'Pending' || entry.badge === 'Failed')) {
    return undefined;
  }
  return entry.badge;
}

export interface DayGroup<T> {
  key: string;
  label: string;
  entries: T[];
}

function dayKey(date: Date, timeZone?: string): string {
  // en-CA writes dates as YYYY-MM-DD.
  return date.toLocaleDateString('en-CA', { timeZone });
}

/**
 * Groups in order of first appearance by the local calendar day: "TODAY",
 * "YESTERDAY", else the short weekday, day and month (with the year when it
 * is not this year) in capitals; unparseable times go to "EARLIER".
 */
export function groupByDay<T extends ActivityEntry>(
  entries: readonly T[],
  now: Date,
  options: TimeOptions = {},
): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  const byKey = new Map<string, DayGroup<T>>();
  const today = dayKey(now, options.timeZone);
  const yesterday = dayKey(new Date(now.getTime() - 86_400_000), options.timeZone);
  const thisYear = now.toLocaleDateString('en-CA', { year: 'numeric', timeZone: options.timeZone });
  for (const entry of entries) {
    const date = parsed(entry.occurredAt);
    let key = 'earlier';
    let label = 'EARLIER';
    if (date) {
      key = dayKey(date, options.timeZone);
      if (key === today) label = 'TODAY';
      else if (key === yesterday) label = 'YESTERDAY';
      else {
        const year = date.toLocaleDateString('en-CA', { year: 'numeric', timeZone: options.timeZone });
        label = date
          .toLocaleDateString(options.locale, {
            weekday: 'short',
            day: 'numeric',
            month: 'short',
            year: year === thisYear ? undefined : 'numeric',
            timeZone: options.timeZone,
          })
          .toUpperCase();
      }
    }
    let group = byKey.get(key);
    if (!group) {
      group = { key, label, entries: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.entries.push(entry);
  }
  return groups;
}

export type ActivityFilter = 'all' | 'send' | 'receive' | 'bridge' | 'security';

export const ACTIVITY_FILTERS: readonly { id: ActivityFilter; label: string; empty: string }[] = [
  {
    id: 'all',
    label: 'All',
    empty: 'Your activity shows up here after you send, receive, sign, connect apps or change account security.',
  },
  { id: 'send', label: 'Sent', empty: 'Nothing sent yet.' },
  { id: 'receive', label: 'Received', empty: 'Nothing received yet.' },
  { id: 'bridge', label: 'Bridge', empty: 'No bridge transfers yet.' },
  { id: 'security', label: 'Security', empty: 'No security events yet.' },
];

/** The entries a filter chip keeps. */
export function filterActivity<T extends ActivityEntry>(entries: readonly T[], filter: ActivityFilter): T[] {
  return filter === 'all' ? [...entries] : entries.filter((e) => e.type === filter);
}

/** The hash as the pending card shows it: the first ten characters, "…", the last six. */
export function pendingHash(hash: string): string {
  return hash.length > 16 ? `${hash.slice(0, 10)}…${hash.slice(-6)}` : hash;
}

/** A pending entry's state word: "Pending", "Confirmed", "Failed", "Dropped", "Replaced". */
export function pendingStateLabel(state: string): string {
  switch (state) {
    case 'success':
      return 'Confirmed';
    case 'failed':
      return 'Failed';
    case 'dropped':
      return 'Dropped';
    case 'replaced':
      return 'Replaced';
    default:
      return 'Pending';
  }
}

/** "$0.00"; two significant digits below a cent; else grouped with two decimals. */
export function formatUsd(value: number): string {
  if (value === 0) return '$0.00';
  if (Math.abs(value) < 0.01) {
    return `$${value.toLocaleString('en-US', { maximumSignificantDigits: 2, minimumSignificantDigits: 2 })}`;
  }
  return `$${value.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

/** "+1.25" / "-0.40": the 24-hour change with its sign and two decimals. */
export function signedPercent(change: number): string {
  return `${change >= 0 ? '+' : ''}${change.toFixed(2)}`;
}
