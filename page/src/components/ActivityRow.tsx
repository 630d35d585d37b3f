import { ArrowDownLeft, ArrowLeftRight, ArrowUpRight, Repeat, ShieldCheck } from 'lucide-preact';

import {
  activityAmount,
  activityIcon,
  activitySubline,
  activityTone,
  type ActivityEntry,
  type ActivityIconName,
} from '../lib/activityPresentation';
import { IconTile } from './IconTile';

const ICONS: Record<ActivityIconName, typeof ArrowUpRight> = {
  send: ArrowUpRight,
  receive: ArrowDownLeft,
  swap: ArrowLeftRight,
  bridge: Repeat,
  security: ShieldCheck,
};

export function ActivityIcon({ type, size = 40 }: { type: string; size?: number }) {
  const Icon = ICONS[activityIcon(type)];
  return (
    <IconTile tone={activityTone(type)} size={size}>
      <Icon size={size * 0.45} />
    </IconTile>
  );
}

/** One feed row: type icon, title, sub-line (red when failed) and amount. */
export function ActivityRow({ entry, onPress }: { entry: ActivityEntry; onPress: () => void }) {
  const amount = activityAmount(entry);
  return (
    <button type="button" class="tl-list-row tl-activity-row" data-activity-id={entry.id} data-status={entry.status} onClick={onPress}>
      <ActivityIcon type={entry.type} />
      <span class="tl-row-text">
        <span class="tl-row-label">{entry.title}</span>
        <span class={`tl-row-detail${entry.status === 'failed' || entry.status === 'dropped' ? ' text-crit' : ''}`}>{activitySubline(entry)}</span>
      </span>
      {amount ? <span class={`tl-activity-amount tl-amount-${amount.colour}`}>{amount.text}</span> : null}
    </button>
  );
}

/** A "pending" feed entry: accent tile, title, waiting line, amount and a running bar. */
export function PendingActivityCard({ entry, onPress }: { entry: ActivityEntry; onPress: () => void }) {
  return (
    <button type="button" class="tl-card tl-pending-activity" data-activity-id={entry.id} data-status="pending" onClick={onPress}>
      <span class="tl-row-card">
        <IconTile tone="accent" size={40}>
          <ArrowUpRight size={18} />
        </IconTile>
        <span class="tl-row-text">
          <span class="tl-row-label">{entry.title}</span>
          <span class="tl-row-detail">Waiting for confirmation · {entry.timestamp}</span>
        </span>
        {entry.amountLabel ? <span class="tl-activity-amount">{entry.amountLabel}</span> : null}
      </span>
      <span class="tl-progress" role="progressbar" aria-label="Waiting for confirmation" />
    </button>
  );
}

export function DayHeading({ label }: { label: string }) {
  return <h2 class="tl-text tl-text-label text-tl-mist tl-day-heading">{label}</h2>;
}

export function FilterChip({ label, active, onPress }: { label: string; active: boolean; onPress: () => void }) {
  return (
    <button type="button" class={`tl-chip${active ? ' tl-chip-active' : ''}`} aria-pressed={active} onClick={onPress}>
      {label}
    </button>
  );
}
