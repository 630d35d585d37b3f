// The pieces of the send and review screens: asset picker, amount entry,
// recipient field, quick recipients, detail rows, the review hero, change
// list, checks, acknowledgement box, fee choices and the fold.
import {
  ArrowDownLeft,
  ArrowUpRight,
  Check,
  ChevronDown,
  ChevronRight,
  ClipboardPaste,
  Coins,
  Plus,
  ScanLine,
  ShieldCheck,
  X,
} from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { clipboardTextOrNote } from '../../lib/actions';
import { sendCore, type SendToken } from './sendCommands';

export function SectionLabel({ label }: { label: string }) {
  return <h2 class="tl-send-section">{label}</h2>;
}

/** A label with an optional detail line on the left, a value on the right. */
export function DetailRow({
  label,
  detail,
  value,
  icon,
  color,
  mono,
  id,
}: {
  label: string;
  detail?: string;
  value: ComponentChildren;
  icon?: ComponentChildren;
  color?: 'crit' | 'mint' | 'warn' | 'muted';
  mono?: boolean;
  id?: string;
}) {
  return (
    <div class="tl-detail-row" id={id} data-label={label}>
      <div class="tl-detail-left">
        <span class="tl-detail-label">{label}</span>
        {detail ? <span class="tl-detail-sub">{detail}</span> : null}
      </div>
      <span class={`tl-detail-value${mono ? ' tl-mono' : ''}${color ? ` tl-send-${color}` : ''}`}>
        {icon ? <span class="tl-detail-icon">{icon}</span> : null}
        {value}
      </span>
    </div>
  );
}

export function AssetLogo({ symbol, native }: { symbol: string; native?: boolean }) {
  return (
    <span class={`tl-asset-logo${native ? ' tl-asset-logo-native' : ''}`} aria-hidden="true">
      {native ? <Coins size={18} /> : symbol.slice(0, 1).toUpperCase()}
    </span>
  );
}

export interface AssetChoice {
  key: string;
  symbol: string;
  available: string;
  native: boolean;
  token?: SendToken;
}

/** The selected asset; pressing it opens the choices, "Add a token" last. */
export function AssetPicker({
  selected,
  choices,
  network,
  onChoose,
  onAddToken,
  disabled,
}: {
  selected: AssetChoice;
  choices: AssetChoice[];
  network: string;
  onChoose: (choice: AssetChoice) => void;
  onAddToken: () => void;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div class="tl-asset-picker">
      <button
        type="button"
        id="send-asset"
        class="tl-asset-row"
        disabled={disabled}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <AssetLogo symbol={selected.symbol} native={selected.native} />
        <span class="tl-col tl-grow">
          <strong>
            <span class="tl-chain-text">{selected.symbol}</span> on {network}
          </strong>
          <span class="tl-detail-sub">{selected.available} available</span>
        </span>
        <ChevronDown size={18} aria-hidden="true" />
      </button>
      {open ? (
        <div class="tl-asset-list">
          {/* A listbox holds options only: "Add a token" sits beside it. */}
          <div class="tl-asset-options" role="listbox" aria-label="Assets">
          {choices.map((choice) => (
            <button
              type="button"
              role="option"
              aria-selected={choice.key === selected.key}
              class="tl-asset-row tl-asset-option"
              data-asset={choice.symbol}
              onClick={() => {
                setOpen(false);
                onChoose(choice);
              }}
            >
              <AssetLogo symbol={choice.symbol} native={choice.native} />
              <span class="tl-col tl-grow">
                <strong class="tl-chain-text">{choice.symbol}</strong>
                <span class="tl-detail-sub">{choice.available} available</span>
              </span>
              {choice.key === selected.key ? <Check size={18} aria-label="Selected" /> : null}
            </button>
          ))}
          </div>
          <button type="button" class="tl-asset-row tl-asset-option" onClick={onAddToken}>
            <span class="tl-asset-logo" aria-hidden="true">
              <Plus size={16} aria-hidden="true" />
            </span>
            <strong class="tl-grow">Add a token</strong>
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** Caption, the large amount field with the symbol, the price hint and the quick buttons. */
export function AmountEntry({
  value,
  symbol,
  bad,
  hint,
  onInput,
  onQuick,
  disabled,
  describedBy,
}: {
  value: string;
  symbol: string;
  bad: boolean;
  hint?: string;
  /** Ids of the cards that say what is wrong with the amount. */
  describedBy?: string;
  onInput: (text: string) => void;
  onQuick: (choice: '10' | '25' | '50' | 'max') => void;
  disabled: boolean;
}) {
  return (
    <div class="tl-amount-entry">
      <label class="tl-input-label" for="send-amount">
        Amount
      </label>
      <div class="tl-amount-line">
        <input
          id="send-amount"
          name="amount"
          class={`tl-amount-field${bad ? ' tl-send-crit' : ''}`}
          inputMode="decimal"
          aria-invalid={bad}
          aria-describedby={[hint ? 'send-amount-hint' : '', describedBy ?? ''].filter(Boolean).join(' ') || undefined}
          placeholder="0"
          autoComplete="off"
          spellcheck={false}
          value={value}
          onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        />
        <span class="tl-amount-symbol tl-chain-text">{symbol}</span>
      </div>
      {hint ? (
        <p class="tl-detail-sub tl-amount-hint" id="send-amount-hint">
          {hint}
        </p>
      ) : null}
      <div class="tl-quick-amounts">
        {(['10', '25', '50', 'max'] as const).map((choice) => (
          <button
            type="button"
            class="tl-chip"
            data-quick={choice}
            disabled={disabled}
            onClick={() => onQuick(choice)}
          >
            {choice === 'max' ? 'Max' : `${choice}%`}
          </button>
        ))}
      </div>
    </div>
  );
}

export const CLIPBOARD_EMPTY = 'The clipboard is empty. Copy an address, then press Paste address.';
export const CLIPBOARD_NO_ADDRESS = 'The clipboard does not hold a Taloxen address (0x followed by 40 hex digits).';

/** "To", the address field and its paste / clear and scan actions. */
export function RecipientField({
  value,
  invalid,
  onInput,
  onScan,
  describedBy,
}: {
  value: string;
  invalid: boolean;
  /** Ids of the cards that say what is wrong with the address. */
  describedBy?: string;
  onInput: (text: string) => void;
  onScan: () => void;
}) {
  const [focused, setFocused] = useState(false);
  // Why "Paste address" filled nothing, next to the field it did not fill.
  const [pasteNote, setPasteNote] = useState('');
  const paste = async () => {
    setPasteNote('');
    const read = await clipboardTextOrNote(CLIPBOARD_EMPTY);
    if ('note' in read) {
      setPasteNote(read.note);
      return;
    }
    try {
      onInput((await sendCore.extractRecipient(read.text)).address);
    } catch {
      setPasteNote(CLIPBOARD_NO_ADDRESS);
    }
  };
  return (
    <div class="tl-recipient">
      <label class="tl-input-label" for="send-recipient">
        To
      </label>
      <div class={`tl-recipient-box${invalid ? ' tl-recipient-bad' : focused ? ' tl-recipient-focus' : ''}`}>
        <input
          id="send-recipient"
          name="recipient"
          class="tl-input-field tl-mono"
          placeholder="Taloxen address (0x…)"
          aria-invalid={invalid}
          aria-describedby={describedBy || undefined}
          autoComplete="off"
          spellcheck={false}
          value={value}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onInput={(e) => {
            setPasteNote('');
            onInput((e.currentTarget as HTMLInputElement).value);
          }}
        />
        {value ? (
          <button type="button" class="tl-icon-button" aria-label="Clear address" title="Clear address" onClick={() => onInput('')}>
            <X size={18} aria-hidden="true" />
          </button>
        ) : (
          <button
            type="button"
            id="send-paste"
            class="tl-icon-button"
            aria-label="Paste address"
            title="Paste address"
            onClick={() => void paste()}
          >
            <ClipboardPaste size={18} aria-hidden="true" />
          </button>
        )}
        <button type="button" id="send-scan" class="tl-icon-button" aria-label="Scan a QR code" title="Scan a QR code" onClick={onScan}>
          <ScanLine size={18} aria-hidden="true" />
        </button>
      </div>
      {pasteNote && !value ? (
        <p id="send-paste-note" class="tl-caption text-tl-mist" role="status">
          {pasteNote}
        </p>
      ) : null}
    </div>
  );
}

export interface Person {
  address: string;
  name?: string;
  short: string;
  sub: string;
}

const INITIAL_TONES = ['mint', 'violet', 'coral'] as const;

/** Contacts and recent recipients; pressing a row fills the field. */
export function PeopleList({
  title,
  people,
  current,
  onPick,
}: {
  title: string;
  people: Person[];
  current: string;
  onPick: (address: string) => void;
}) {
  if (people.length === 0) return null;
  return (
    <section class="tl-people">
      <SectionLabel label={title} />
      {people.map((p, i) => {
        const initial = (p.name?.trim()[0] ?? p.address.slice(2, 3)).toUpperCase();
        const active = p.address.toLowerCase() === current.trim().toLowerCase();
        return (
          <button
            type="button"
            class={`tl-person${active ? ' tl-person-active' : ''}`}
            data-address={p.address}
            onClick={() => onPick(p.address)}
          >
            <span class={`tl-person-initial tl-send-bg-${INITIAL_TONES[i % 3]}`}>{initial}</span>
            <span class="tl-col tl-grow">
              <strong>{p.name || p.short}</strong>
              <span class="tl-detail-sub">{p.sub}</span>
            </span>
            <ChevronRight size={16} aria-hidden="true" />
          </button>
        );
      })}
    </section>
  );
}

/** The review's top: the asset's logo, the headline, the lines under it and a badge. */
export function ReviewHero({
  symbol,
  native,
  headline,
  large,
  lines,
  badge,
}: {
  symbol: string;
  native: boolean;
  headline: string;
  large: boolean;
  lines: string[];
  badge: string;
}) {
  return (
    <section class="tl-review-hero" id="review-hero">
      <AssetLogo symbol={symbol} native={native} />
      <p class={large ? 'tl-review-headline' : 'tl-review-headline-small'} id="review-headline">
        {headline}
      </p>
      {lines.map((line) => (
        <p class="tl-detail-sub">{line}</p>
      ))}
      <span class="tl-pill-dark">{badge}</span>
    </section>
  );
}

export interface ChangeRow {
  caption: string;
  label: string;
  out: boolean;
  symbol: string;
  native: boolean;
}

export function ChangeList({ rows, feeText }: { rows: ChangeRow[]; feeText: string }) {
  return (
    <div class="tl-card tl-change-list" id="review-changes">
      {rows.map((row) => (
        <div class={`tl-change-row ${row.out ? 'tl-change-out' : 'tl-change-in'}`} data-change={row.caption}>
          <AssetLogo symbol={row.symbol} native={row.native} />
          <span class="tl-grow">{row.caption}</span>
          <strong class={row.out ? 'tl-send-crit' : 'tl-send-mint'}>{row.label}</strong>
          {row.out ? <ArrowUpRight size={16} class="tl-send-crit" /> : <ArrowDownLeft size={16} class="tl-send-mint" />}
        </div>
      ))}
      <DetailRow label="Network fee, at most" value={feeText} id="review-fee-at-most" />
    </div>
  );
}

export function ChecksPassed() {
  return (
    <div class="tl-card tl-checks-passed" id="review-checks-passed">
      <ShieldCheck size={20} class="tl-send-mint" aria-hidden="true" />
      <div class="tl-col">
        <strong>Checks passed.</strong>
        <span class="tl-detail-sub">Simulated before you sign. No risks found for this recipient.</span>
      </div>
    </div>
  );
}

export function AcknowledgeBox({ checked, onChange }: { checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label class="tl-card tl-ack" id="review-acknowledge">
      <input
        type="checkbox"
        name="acknowledge"
        checked={checked}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span>I checked the recipient and accept the risk</span>
    </label>
  );
}

export function FeeChoices({
  choice,
  subtitles,
  onChoose,
}: {
  choice: string;
  subtitles: Record<'slow' | 'normal' | 'fast', string>;
  onChoose: (choice: 'slow' | 'normal' | 'fast' | 'custom') => void;
}) {
  const items: { key: 'slow' | 'normal' | 'fast' | 'custom'; title: string; sub: string }[] = [
    { key: 'slow', title: 'Slow', sub: subtitles.slow },
    { key: 'normal', title: 'Normal', sub: subtitles.normal },
    { key: 'fast', title: 'Fast', sub: subtitles.fast },
    { key: 'custom', title: 'Custom', sub: 'gwei' },
  ];
  return (
    <div class="tl-fee-choices" role="radiogroup" aria-label="Network fee">
      {items.map((item) => (
        <button
          type="button"
          role="radio"
          aria-checked={choice === item.key}
          class={`tl-fee-choice${choice === item.key ? ' tl-fee-choice-on' : ''}`}
          data-fee={item.key}
          onClick={() => onChoose(item.key)}
        >
          <strong>{item.title}</strong>
          <span class="tl-detail-sub">{item.sub}</span>
        </button>
      ))}
    </div>
  );
}

/** A collapsible section, closed at first. */
export function Fold({ title, children, id }: { title: string; children: ComponentChildren; id?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <section class="tl-fold" id={id}>
      <button type="button" class="tl-fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span class="tl-grow">{title}</span>
        {open ? <ChevronDown size={18} aria-hidden="true" /> : <ChevronRight size={18} aria-hidden="true" />}
      </button>
      {open ? <div class="tl-fold-body">{children}</div> : null}
    </section>
  );
}
