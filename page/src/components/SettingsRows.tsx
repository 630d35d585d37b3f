// List rows of the settings area: a plain row, an icon row with a named
// colour pair, single-choice chips, a switch row and a collapsible card.
import { ChevronDown, ChevronRight, ChevronUp } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { radioGroupKeyDown } from '../lib/radioGroup';

/** Label and detail on the left; value, trailing element and chevron on the right (at most 62 %). */
export function Row({
  label,
  detail,
  value,
  trailing,
  onPress,
  chevron = true,
  id,
}: {
  label: string;
  detail?: string;
  value?: string;
  trailing?: ComponentChildren;
  onPress?: () => void;
  chevron?: boolean;
  id?: string;
}) {
  const body = (
    <>
      <span class="tl-row-text">
        <span class="tl-row-label">{label}</span>
        {detail ? <span class="tl-row-detail">{detail}</span> : null}
      </span>
      <span class="tl-row-end">
        {value !== undefined ? (
          <span class="tl-row-value tl-row-value-clamp" data-row-value={label}>
            {value}
          </span>
        ) : null}
        {trailing}
        {onPress && chevron ? <ChevronRight size={18} class="text-tl-mist" aria-hidden="true" /> : null}
      </span>
    </>
  );
  return onPress ? (
    <button type="button" class="tl-srow" id={id} onClick={onPress}>
      {body}
    </button>
  ) : (
    <div class="tl-srow" id={id}>
      {body}
    </div>
  );
}

export type SettingsTone = 'green' | 'orange' | 'yellow' | 'gray';

/** A 40-point tile in a named colour pair, label, detail and chevron. */
export function SettingsRow({
  icon,
  tone,
  accent,
  label,
  detail,
  onPress,
  id,
}: {
  icon: ComponentChildren;
  tone?: SettingsTone;
  accent?: boolean;
  label: string;
  detail?: string;
  onPress?: () => void;
  id?: string;
}) {
  const pair = tone ?? (accent ? 'yellow' : 'gray');
  return (
    // Named by its text (label, then detail), so the name holds every word a
    // speech user sees on the row.
    <button type="button" class="tl-group-row tl-settings-row" id={id} onClick={onPress}>
      <span class={`tl-settings-tile tl-settings-tile-${pair}`} aria-hidden="true">
        {icon}
      </span>
      <span class="tl-row-text">
        <span class="tl-row-label">{label}</span>
        {detail ? <span class="tl-row-detail">{detail}</span> : null}
      </span>
      <ChevronRight size={18} class="text-tl-mist" aria-hidden="true" />
    </button>
  );
}

/** Single-choice chips (a radio group); the selected one can be locked against pressing again. */
export function ChoiceChips<T extends string | number>({
  label,
  options,
  value,
  onChange,
  disableSelected,
  disabled,
  id,
}: {
  label: string;
  options: readonly { value: T; label: string }[];
  value: T | undefined;
  onChange: (value: T) => void;
  disableSelected?: boolean;
  disabled?: boolean;
  id?: string;
}) {
  const enabled = options.map((o) => !disabled && !(disableSelected && o.value === value));
  return (
    <div
      class="tl-chips"
      role="radiogroup"
      aria-label={label}
      id={id}
      onKeyDown={radioGroupKeyDown(
        options.map((o) => o.value),
        options.map(() => !disabled),
        value as T,
        onChange,
      )}
    >
      {options.map((option, i) => {
        const selected = option.value === value;
        return (
          <button
            type="button"
            role="radio"
            aria-checked={selected}
            tabIndex={selected ? 0 : -1}
            class={`tl-chip${selected ? ' tl-chip-selected' : ''}`}
            data-chip={String(option.value)}
            disabled={!enabled[i]}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

/** A switch row that shows "On" or "Off" and toggles when pressed. */
export function SwitchRow({
  label,
  detail,
  on,
  onToggle,
  disabled,
  id,
  words = ['On', 'Off'],
}: {
  label: string;
  detail?: string;
  on: boolean;
  onToggle: () => void;
  disabled?: boolean;
  id?: string;
  words?: [string, string];
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      class="tl-srow tl-switch-row"
      id={id}
      disabled={disabled}
      onClick={onToggle}
    >
      <span class="tl-row-text">
        <span class="tl-row-label">{label}</span>
        {detail ? <span class="tl-row-detail">{detail}</span> : null}
      </span>
      <span class={`tl-switch-value${on ? ' tl-switch-on' : ''}`}>{on ? words[0] : words[1]}</span>
    </button>
  );
}

/** A card whose title row opens and closes its body. */
export function Collapsible({
  title,
  initiallyOpen,
  children,
  id,
}: {
  title: string;
  initiallyOpen?: boolean;
  children: ComponentChildren;
  id?: string;
}) {
  const [open, setOpen] = useState(!!initiallyOpen);
  return (
    <section class="tl-card tl-collapsible" id={id}>
      <button type="button" class="tl-collapsible-head" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        <strong>{title}</strong>
        {open ? <ChevronUp size={18} aria-hidden="true" /> : <ChevronDown size={18} aria-hidden="true" />}
      </button>
      {open ? <div class="tl-collapsible-body">{children}</div> : null}
    </section>
  );
}
