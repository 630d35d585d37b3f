import { Eye, EyeOff } from 'lucide-preact';
import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';

/**
 * A labelled text field; the border turns accent while focused. A secure
 * field is masked and has a show/hide toggle; Enter runs `onSubmit`.
 */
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
  inputRef,
  disabled,
  describedBy,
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
  inputRef?: Ref<HTMLInputElement>;
  disabled?: boolean;
  /** Ids of the texts that say what is wrong with the value (and so mark it invalid). */
  describedBy?: string;
}) {
  const id = useId();
  const [shown, setShown] = useState(false);
  const own = useRef<HTMLInputElement | HTMLTextAreaElement | null>(null);
  const setField = (element: HTMLInputElement | HTMLTextAreaElement | null) => {
    own.current = element;
    if (element instanceof HTMLTextAreaElement) return;
    if (typeof inputRef === 'function') inputRef(element);
    else if (inputRef) inputRef.current = element;
  };
  // The autofocus attribute works only for the first document the window
  // loads; a screen opened later in the page gets its focus here, so what the
  // user types first lands in the field.
  useEffect(() => {
    if (autoFocus) own.current?.focus({ preventScroll: true });
  }, []);
  const common = {
    id,
    name,
    value,
    placeholder,
    maxLength,
    autoFocus,
    disabled,
    spellcheck: false,
    'aria-describedby': describedBy || undefined,
    'aria-invalid': describedBy ? true : undefined,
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
          <textarea {...common} ref={setField} rows={5} />
        ) : (
          <input
            {...common}
            ref={setField}
            type={secure && !shown ? 'password' : 'text'}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && onSubmit) {
                e.preventDefault();
                onSubmit();
              }
            }}
          />
        )}
        {secure && !multiline ? (
          <button
            type="button"
            class="tl-input-toggle"
            data-toggle-for={name}
            aria-label={shown ? 'Hide passcode' : 'Show passcode'}
            aria-pressed={shown}
            title={shown ? 'Hide passcode' : 'Show passcode'}
            onClick={() => setShown((v) => !v)}
          >
            {shown ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
          </button>
        ) : null}
        {trailing}
      </div>
    </div>
  );
}
