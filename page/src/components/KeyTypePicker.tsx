import { Check } from 'lucide-preact';

import { useCoreValue, type HashLadderAvailability } from '../bridge/hooks';
import { core, type KeyType } from '../bridge/commands';
import { radioGroupKeyDown } from '../lib/radioGroup';
import { Spinner } from './Spinner';

const KEY_TYPES: readonly KeyType[] = ['mldsa65', 'hash-ladder'];

const MLDSA_DETAIL =
  'Lattice-based NIST standard. Signs transactions and messages, supports device keys.';

/**
 * The key-type choice: ML-DSA-65 (always available) or hash-based THL-1,
 * enabled only when the network accepts hash-based accounts.
 */
export function KeyTypePicker({
  value,
  onChange,
  availability,
  disabled,
  showLabel = true,
}: {
  value: KeyType;
  onChange: (value: KeyType) => void;
  availability: HashLadderAvailability;
  disabled?: boolean;
  showLabel?: boolean;
}) {
  const detail = useCoreValue(
    () => core.hashLadderOptionDetail(availability),
    [availability.checking, availability.active, availability.forkBlock],
  );
  const hashLadderEnabled = availability.active && !availability.checking && !disabled;
  const option = (
    key: KeyType,
    title: string,
    text: string | undefined,
    enabled: boolean,
    extra?: preact.ComponentChildren,
  ) => {
    const chosen = value === key;
    return (
      <button
        type="button"
        role="radio"
        aria-checked={chosen}
        aria-disabled={!enabled}
        disabled={!enabled}
        tabIndex={chosen ? 0 : -1}
        data-key-type={key}
        class={`tl-key-option${chosen ? ' tl-key-option-chosen' : ''}${enabled ? '' : ' tl-key-option-disabled'}`}
        onClick={() => enabled && onChange(key)}
      >
        <span class="tl-key-option-text">
          <span class="tl-key-option-title">
            {title}
            {extra}
          </span>
          <span class="tl-key-option-detail">{text}</span>
        </span>
        <span class={`tl-check-circle${chosen ? ' tl-check-circle-on' : ''}`} aria-hidden="true">
          {chosen ? <Check size={14} /> : null}
        </span>
      </button>
    );
  };
  return (
    <div
      class="tl-key-picker"
      role="radiogroup"
      aria-label="Key type"
      onKeyDown={radioGroupKeyDown(KEY_TYPES, [!disabled, hashLadderEnabled], value, onChange)}
    >
      {showLabel ? <span class="tl-text tl-text-label text-tl-mist">Key type</span> : null}
      {option(
        'mldsa65',
        'ML-DSA-65',
        MLDSA_DETAIL,
        !disabled,
        <span class="tl-recommended">RECOMMENDED</span>,
      )}
      {option(
        'hash-ladder',
        'Hash-based (THL-1)',
        detail.value,
        hashLadderEnabled,
        availability.checking ? <Spinner size={14} label="Checking" /> : null,
      )}
    </div>
  );
}
