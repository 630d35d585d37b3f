// Pictures of the wallet window taken through X instead of WebDriver: with
// the users' rendering (no hardware acceleration) WebDriver's screenshot of a
// screen that has stopped changing never returns, while the X server always
// holds the window's pixels. Needs xwininfo and ImageMagick's import.
import { execFileSync } from 'node:child_process';

const TITLE = 'Taloxen Wallet';

/** The X id of the wallet's top-level window: the largest window of that title. */
export function walletWindowId() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  let best = null;
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)":.*?\s(\d+)x(\d+)[+-]/i);
    if (!m || m[2] !== TITLE) continue;
    const area = Number(m[3]) * Number(m[4]);
    if (!best || area > best.area) best = { id: m[1], area };
  }
  if (!best) throw new Error(`no "${TITLE}" window on the X display`);
  return best.id;
}

/** A PNG (8-bit RGB) of the wallet window as the X server shows it. */
export function captureWalletWindow() {
  return execFileSync('import', ['-silent', '-window', walletWindowId(), 'png24:-'], {
    maxBuffer: 64 * 1024 * 1024,
  });
}
