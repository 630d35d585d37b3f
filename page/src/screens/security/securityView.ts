// Small derivations the security screens share, all from the snapshot.
import { useEffect, useState } from 'preact/hooks';

import type { SecuritySnapshot } from '../../bridge/securityCommands';
import { security } from '../../bridge/securityCommands';

export const isHashLadder = (s: SecuritySnapshot) => s.keyType === 'hash-ladder';

/** "hash-based" or "ML-DSA". */
export const keyWord = (s: SecuritySnapshot) => (isHashLadder(s) ? 'hash-based' : 'ML-DSA');

/** The unlocked profile's key version, else the stored preview's, else 1. */
export const keyVersion = (s: SecuritySnapshot) =>
  s.pqProfile?.keyVersion ?? s.walletPreview?.keyVersion ?? 1;

export const lastRotationAt = (s: SecuritySnapshot) =>
  s.pqProfile?.lastRotationAt ?? s.walletPreview?.lastRotationAt;

export const isUnlocked = (s: SecuritySnapshot) => s.walletStatus === 'unlocked';

/** Whole number grouped in thousands with commas. */
export const grouped = (n: number | string) => Number(n).toLocaleString('en-US');

/** First `head` and last `tail` characters joined by `joiner`; `empty` without a value. */
export function shorten(value: string | undefined, head: number, tail: number, joiner: string, empty: string) {
  if (!value) return empty;
  if (value.length <= head + tail) return value;
  return `${value.slice(0, head)}${joiner}${value.slice(-tail)}`;
}

/** The readiness score of the snapshot's security record, from the core. */
export function useReadinessScore(s: SecuritySnapshot | undefined): number | undefined {
  const record = s?.account.security;
  const key = record ? JSON.stringify(record) : '';
  const [score, setScore] = useState<{ key: string; value: number }>();
  useEffect(() => {
    if (!record) return;
    let live = true;
    security.readinessScore(record).then(
      (value) => live && setScore({ key, value }),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  // The last answer stays up until the next one arrives, so a reload never blanks the screen.
  return score?.value;
}

/** "{left} of {capacity}" from the core, or "—" when unknown. */
export function useSignaturesLeft(s: SecuritySnapshot | undefined): string {
  const status = s?.hashLadderStatus;
  const key = status ? String(status.signaturesLeft) : '';
  const [text, setText] = useState('\u2014');
  useEffect(() => {
    let live = true;
    security.formatSignaturesLeft(status ?? undefined).then(
      (value) => live && setText(value),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return text;
}

/** Local date and time of an ISO text. */
export const localDateTime = (iso: string) => new Date(iso).toLocaleString();

/** The failure's message, else the action's fixed sentence. */
export const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;
