import { ChevronRight } from 'lucide-preact';
import type { ComponentChildren } from 'preact';

/** A settings row: icon, label, detail, value and a chevron when it opens something. */
export function GroupRow({
  icon,
  label,
  detail,
  value,
  onPress,
}: {
  icon?: ComponentChildren;
  label: string;
  detail?: string;
  value?: string;
  onPress?: () => void;
}) {
  const content = (
    <>
      {icon}
      <span class="tl-row-text">
        <span class="tl-row-label">{label}</span>
        {detail ? <span class="tl-row-detail">{detail}</span> : null}
      </span>
      {value ? <span class="tl-row-value">{value}</span> : null}
      {onPress ? <ChevronRight size={18} class="text-tl-mist" aria-hidden="true" /> : null}
    </>
  );
  return onPress ? (
    <button type="button" class="tl-group-row" onClick={onPress}>
      {content}
    </button>
  ) : (
    <div class="tl-group-row">{content}</div>
  );
}

/** Rows grouped on one panel, with an optional heading. */
export function SettingsGroup({ title, children }: { title?: string; children: ComponentChildren }) {
  return (
    <section class="tl-settings-group">
      {title ? <h2 class="tl-text tl-text-label text-tl-mist">{title}</h2> : null}
      <div class="tl-settings-panel">{children}</div>
    </section>
  );
}
