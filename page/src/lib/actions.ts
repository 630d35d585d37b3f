// Helpers that reach outside the page: the clipboard, the system browser and
// the native save dialog.
import { core } from '../bridge/commands';
import { showAlert } from '../components/Alert';

// Without the asynchronous clipboard API the host still lets its own page copy
// the selection.
function copyWithSelection(text: string) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error('The clipboard is not available.');
}

/**
 * The clipboard's text, trimmed ('' when it holds none), read by the host on the
 * user's click: the web view itself cannot read the clipboard. Fails with the
 * host's reason ("The clipboard did not answer.").
 */
export async function readClipboardText(): Promise<string> {
  return ((await core.readClipboardText()) ?? '').trim();
}

/**
 * For a Paste button: the clipboard's text, or the sentence that says why
 * there is none to paste (`empty` when it holds nothing, the host's reason
 * when it could not be read).
 */
export async function clipboardTextOrNote(empty: string): Promise<{ text: string } | { note: string }> {
  try {
    const text = await readClipboardText();
    return text ? { text } : { note: empty };
  } catch (error) {
    return { note: `The clipboard could not be read. ${(error as Error).message || ''}`.trim() };
  }
}

/** Writes text to the clipboard; false when there is nothing to copy or it fails (with an alert). */
export async function copyText(text: string | undefined, label = 'Text'): Promise<boolean> {
  if (!text) return false;
  try {
    if (navigator.clipboard) await navigator.clipboard.writeText(text);
    else copyWithSelection(text);
    return true;
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    showAlert('Copy unavailable', message || `${label} could not be copied.`);
    return false;
  }
}

/** Hands a web address to the system browser; "Link unavailable" when that fails. */
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await core.openExternalUrl(url);
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    showAlert('Link unavailable', message || 'The link could not be opened on this device.');
  }
}

/**
 * Saves text through the native save dialog, titled by what is saved ("Save address");
 * true when written, false when cancelled.
 */
export async function saveTextFile(fileName: string, contents: string, title: string): Promise<boolean> {
  try {
    return await core.saveTextFile(fileName, contents, title);
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    showAlert('Save failed', message || 'The file could not be saved.');
    return false;
  }
}
