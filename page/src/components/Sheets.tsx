import { Check, Copy, FileDown } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';

import { Badge } from './Badge';

/** A sheet that rises from the bottom over a dimmed background. */
export function BottomSheet({
  title,
  onClose,
  children,
  id,
}: {
  title?: string;
  onClose: () => void;
  children: ComponentChildren;
  id?: string;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div class="tl-sheet-backdrop" onClick={onClose}>
      <div
        id={id}
        class="tl-sheet"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onClick={(e) => e.stopPropagation()}
      >
        <span class="tl-sheet-grip" aria-hidden="true" />
        {title ? <h2 class="tl-sheet-title">{title}</h2> : null}
        {children}
      </div>
    </div>
  );
}

/** "{label} copied" with a check mark; closes itself after 1.2 s. */
export function CopySheet({ label = 'Address', onClose }: { label?: string; onClose: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onClose, 1200);
    return () => clearTimeout(timer);
  }, [onClose]);
  return (
    <BottomSheet onClose={onClose} id="copy-sheet">
      <div class="tl-copy-sheet">
        <span class="tl-copy-check">
          <Check size={22} />
        </span>
        <p class="tl-sheet-title">{label} copied</p>
      </div>
    </BottomSheet>
  );
}

export const NETWORK_CHOICES = [
  { name: 'Taloxen', badge: 'Mainnet' },
  { name: 'Taloxen Testnet', badge: 'PQ Native' },
  { name: 'Taloxen Devnet', badge: 'Local QA' },
] as const;

/** "Select network": the three network names; choosing reports the name and closes. */
export function ChainPickerSheet({
  selected = 'Taloxen',
  onSelect,
  onClose,
}: {
  selected?: string;
  onSelect: (name: string) => void;
  onClose: () => void;
}) {
  return (
    <BottomSheet title="Select network" onClose={onClose} id="network-sheet">
      <div class="tl-sheet-list" role="listbox">
        {NETWORK_CHOICES.map((choice) => (
          <button
            type="button"
            role="option"
            aria-selected={choice.name === selected}
            class="tl-sheet-row"
            onClick={() => {
              onSelect(choice.name);
              onClose();
            }}
          >
            <span class="tl-row-label">{choice.name}</span>
            <Badge label={choice.badge} />
            <span class="tl-sheet-check">{choice.name === selected ? <Check size={18} /> : null}</span>
          </button>
        ))}
      </div>
    </BottomSheet>
  );
}

/**
 * "Share" on the desktop: there is no system share dialog, so the payload is
 * copied or saved as a text file.
 */
export function ShareSheet({
  onCopy,
  onSave,
  onClose,
}: {
  onCopy: () => void;
  onSave: () => void;
  onClose: () => void;
}) {
  return (
    <BottomSheet title="Share" onClose={onClose} id="share-sheet">
      <div class="tl-sheet-list">
        <button
          type="button"
          class="tl-sheet-row"
          onClick={() => {
            onClose();
            onCopy();
          }}
        >
          <Copy size={18} />
          <span class="tl-row-label">Copy address</span>
        </button>
        <button
          type="button"
          class="tl-sheet-row"
          onClick={() => {
            onClose();
            onSave();
          }}
        >
          <FileDown size={18} />
          <span class="tl-row-label">Save as text file</span>
        </button>
      </div>
    </BottomSheet>
  );
}
