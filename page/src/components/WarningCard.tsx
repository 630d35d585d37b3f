import { AlertTriangle, Info, OctagonAlert, Search } from 'lucide-preact';

export type Severity = 'info' | 'review' | 'warning' | 'critical';

const ICONS = { info: Info, review: Search, warning: AlertTriangle, critical: OctagonAlert };

/** A row card: tinted by severity, icon tile, bold title, muted detail. */
export function WarningCard({
  severity = 'info',
  title,
  detail,
  onPress,
  id,
}: {
  severity?: Severity;
  title: string;
  detail?: string;
  onPress?: () => void;
  /** For a field's aria-describedby, when the card tells what is wrong with it. */
  id?: string;
}) {
  const Icon = ICONS[severity];
  const body = (
    <>
      <span class="tl-warning-icon">
        <Icon size={18} aria-hidden="true" />
      </span>
      <span class="tl-warning-text">
        <strong class="tl-warning-title">{title}</strong>
        {detail ? <span class="tl-warning-detail">{detail}</span> : null}
      </span>
    </>
  );
  return onPress ? (
    <button type="button" id={id} class={`tl-warning tl-severity-${severity}`} onClick={onPress}>
      {body}
    </button>
  ) : (
    <div
      id={id}
      class={`tl-warning tl-severity-${severity}`}
      role={severity === 'critical' || severity === 'warning' ? 'alert' : 'note'}
      data-severity={severity}
    >
      {body}
    </div>
  );
}
