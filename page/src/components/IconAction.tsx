import type { ComponentChildren } from 'preact';

/** A square icon button with a caption below; dimmed and inert when disabled. */
export function IconAction({
  icon,
  label,
  onPress,
  disabled,
  id,
}: {
  icon: ComponentChildren;
  label: string;
  onPress?: () => void;
  disabled?: boolean;
  id?: string;
}) {
  return (
    <button type="button" id={id} class="tl-icon-action" disabled={disabled} onClick={onPress}>
      <span class="tl-icon-action-tile" aria-hidden="true">
        {icon}
      </span>
      <span class="tl-icon-action-label">{label}</span>
    </button>
  );
}
