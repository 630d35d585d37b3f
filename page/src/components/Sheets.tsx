import { Check, Copy, FileDown } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

import { core } from '../bridge/commands';
import { useCoreValue } from '../bridge/hooks';
import { announce } from './Announcer';
import { Badge } from './Badge';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

/**
 * Keeps Tab and Shift+Tab inside `sheet`: the focus moves to the next (or
 * previous) control of the sheet, wrapping at either end. The sheet sits in
 * the page after the screen's own controls, so the browser's own order would
 * lead out of it.
 */
function trapTab(e: KeyboardEvent, sheet: HTMLElement | null) {
  if (!sheet) return;
  e.preventDefault();
  const controls = focusableIn(sheet);
  if (controls.length === 0) {
    sheet.focus({ preventScroll: true });
    return;
  }
  const at = controls.indexOf(document.activeElement as HTMLElement);
  const next =
    at < 0
      ? e.shiftKey
        ? controls.length - 1
        : 0
      : (at + (e.shiftKey ? -1 : 1) + controls.length) % controls.length;
  controls[next]!.focus({ preventScroll: true });
}

/**
 * What makes an element a modal dialog for the keyboard: Escape closes it and
 * nothing else (captured before the screen's own Escape, which goes back),
 * Tab and Shift+Tab go round its own controls, the focus goes in when it
 * opens and back to the control that opened it when it closes.
 */
export function useModalDialog(dialogRef: { current: HTMLElement | null }, onClose: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Shift+Tab can arrive as the key "ISO_Left_Tab" names; its code is still Tab's.
      if (e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9) {
        trapTab(e, dialogRef.current);
        return;
      }
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = dialogRef.current;
    if (dialog) {
      const start =
        dialog.querySelector<HTMLElement>('[aria-selected="true"]') ?? focusableIn(dialog)[0] ?? dialog;
      start.focus({ preventScroll: true });
    }
    return () => {
      if (opener && opener !== document.body && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, []);
}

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
  const sheetRef = useRef<HTMLDivElement>(null);
  useModalDialog(sheetRef, onClose);
  return (
    <div class="tl-sheet-backdrop" onClick={onClose}>
      <div
        id={id}
        class="tl-sheet"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        ref={sheetRef}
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
  useEffect(() => announce(`${label} copied`), [label]);
  return (
    <BottomSheet onClose={onClose} id="copy-sheet">
      <div class="tl-copy-sheet">
        <span class="tl-copy-check">
          <Check size={22} aria-hidden="true" />
        </span>
        <p class="tl-sheet-title">{label} copied</p>
      </div>
    </BottomSheet>
  );
}

// The badge of each built-in Taloxen network, by chain id.
const NETWORK_BADGES: Readonly<Record<number, string>> = {
  84139: 'Mainnet',
  84138: 'PQ Native',
  84137: 'Local QA',
};

export interface NetworkChoice {
  chainId: number;
  name: string;
}

/**
 * "Select network": the built-in Taloxen networks as the core defines them,
 * a check mark on the selected one; choosing reports the chain id and closes.
 */
export function ChainPickerSheet({
  selected,
  onSelect,
  onClose,
}: {
  selected?: number;
  onSelect: (chainId: number) => void;
  onClose: () => void;
}) {
  const networks = useCoreValue(() => core.builtinChainDefinitions(), []);
  const choices: NetworkChoice[] = (networks.value ?? [])
    .filter((d) => d.taloxen)
    .sort((a, b) => b.chainId - a.chainId);
  return (
    <BottomSheet title="Select network" onClose={onClose} id="network-sheet">
      <div class="tl-sheet-list" role="listbox" aria-label="Networks">
        {choices.map((choice) => (
          <button
            type="button"
            role="option"
            aria-selected={choice.chainId === selected}
            data-chain-id={choice.chainId}
            class="tl-sheet-row"
            onClick={() => {
              onSelect(choice.chainId);
              onClose();
            }}
          >
            <span class="tl-row-label">{choice.name}</span>
            {NETWORK_BADGES[choice.chainId] ? <Badge label={NETWORK_BADGES[choice.chainId]!} /> : null}
            <span class="tl-sheet-check">{choice.chainId === selected ? <Check size={18} /> : null}</span>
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
