// How the devices screen words a listed device key: its state and its scope.
import type { DeviceKeyEntry } from '../bridge/securityCommands';

/** First 10 characters, "…", last 6; "—" when absent. */
export function shortCommitment(value?: string): string {
  if (!value) return '\u2014';
  if (value.length <= 16) return value;
  return `${value.slice(0, 10)}\u2026${value.slice(-6)}`;
}

/** The state text of a listed key, first match wins. */
export function deviceKeyState(entry: DeviceKeyEntry, nowSeconds: number): string {
  if (entry.chainError) return 'Registry unavailable';
  if (!entry.chain) return 'Checking…';
  if (!entry.chain.exists) return 'Not in registry';
  if (!entry.chain.active) return 'Revoked';
  const expiry = Number(entry.chain.scope.expiry);
  if (expiry > 0 && expiry < nowSeconds) return 'Expired';
  return `Active · v${entry.chain.policyVersion}`;
}

/** "{limit} TLX in total | per {h} h | per {s} s, any target | only {target}"; the limit already formatted. */
export function scopeText(limit: string, scope: DeviceKeyEntry['scope']): string {
  const seconds = Number(scope.windowSeconds);
  const window = seconds === 0 ? 'in total' : seconds % 3600 === 0 ? `per ${seconds / 3600} h` : `per ${seconds} s`;
  const targets = scope.targets.length === 0 ? 'any target' : `only ${shortCommitment(scope.targets[0])}`;
  return `${limit} TLX ${window}, ${targets}`;
}
