import type { ComponentChildren } from 'preact';

export type ButtonVariant = 'primary' | 'secondary' | 'tertiary' | 'danger';

/** A full-width button; disabled buttons are drawn at 40 % opacity. */
export function Button({
  label,
  variant = 'primary',
  disabled,
  onPress,
  icon,
  type = 'button',
  id,
}: {
  label: string;
  variant?: ButtonVariant;
  disabled?: boolean;
  onPress?: () => void;
  icon?: ComponentChildren;
  type?: 'button' | 'submit';
  id?: string;
}) {
  return (
    <button
      id={id}
      type={type}
      class={`tl-button tl-button-${variant}`}
      disabled={disabled}
      onClick={onPress}
    >
      {icon ? <span class="tl-button-icon">{icon}</span> : null}
      <span>{label}</span>
    </button>
  );
}

export const ActionButton = Button;
