import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

/** A labelled text field; the border turns accent while focused. */
export function Input({
  label,
  value,
  onInput,
  placeholder,
  secure,
  multiline,
  mono,
  maxLength,
  trailing,
  onSubmit,
  autoFocus,
  name,
}: {
  label: string;
  value: string;
  onInput: (value: string) => void;
  placeholder?: string;
  secure?: boolean;
  multiline?: boolean;
  mono?: boolean;
  maxLength?: number;
  trailing?: ComponentChildren;
  onSubmit?: () => void;
  autoFocus?: boolean;
  name?: string;
}) {
  const id = useId();
  const common = {
    id,
    name,
    value,
    placeholder,
    maxLength,
    autoFocus,
    spellcheck: false,
    autoComplete: 'off',
    class: `tl-input-field${mono ? ' tl-mono' : ''}`,
    onInput: (e: Event) => onInput((e.currentTarget as HTMLInputElement).value),
  };
  return (
    <div class={`tl-input${multiline ? ' tl-input-multiline' : ''}`}>
      <label class="tl-input-label" for={id}>
        {label}
      </label>
      <div class="tl-input-box">
        {multiline ? (
          <textarea {...common} rows={5} />
        ) : (
          <input
            {...common}
            type={secure ? 'password' : 'text'}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && onSubmit) {
                e.preventDefault();
                onSubmit();
              }
            }}
          />
        )}
        {trailing}
      </div>
    </div>
  );
}
