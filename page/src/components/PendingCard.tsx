import { useState } from 'preact/hooks';

import type { PendingEntry } from '../bridge/everyday';
import { pendingHash, pendingStateLabel } from '../lib/activityPresentation';
import { Badge } from './Badge';
import { Button } from './Button';
import { WarningCard } from './WarningCard';

/**
 * The account's tracked transactions, with speed-up and cancel for the ones
 * still pending when the user may manage them. One action at a time.
 */
export function PendingCard({
  pending,
  canManage,
  speedUp,
  cancel,
}: {
  pending: readonly PendingEntry[];
  canManage: boolean;
  speedUp: (hash: string) => Promise<unknown>;
  cancel: (hash: string) => Promise<unknown>;
}) {
  const [running, setRunning] = useState<{ hash: string; action: 'speed-up' | 'cancel' }>();
  const [failure, setFailure] = useState<string>();
  if (pending.length === 0) return null;
  const run = (hash: string, action: 'speed-up' | 'cancel') => {
    setFailure(undefined);
    setRunning({ hash, action });
    (action === 'speed-up' ? speedUp(hash) : cancel(hash))
      .catch((error: Error) => setFailure(error.message || 'Action failed'))
      .finally(() => setRunning(undefined));
  };
  return (
    <section class="tl-card tl-pending-card" id="pending-card">
      <h2 class="tl-section-title tl-pending-heading">Pending</h2>
      {pending.map((entry) => {
        const mine = running?.hash === entry.hash;
        return (
          <div class="tl-pending-entry" data-hash={entry.hash} data-state={entry.state}>
            <div class="tl-pending-top">
              <strong class="tl-pending-title">{entry.title}</strong>
              {/* "Pending" → "Confirmed" is announced as it happens. */}
              <span aria-live="polite">
                <Badge label={pendingStateLabel(entry.state)} color="rgba(246,243,255,0.16)" />
              </span>
            </div>
            <span class="tl-row-detail tl-mono-small">
              {pendingHash(entry.hash)} · nonce {entry.nativeTransactionNonce} · {entry.timestamp ?? entry.submittedAt}
              {entry.kind !== 'transfer' ? ` · ${entry.kind}` : ''}
            </span>
            {entry.state === 'pending' && canManage ? (
              <div class="tl-two-buttons">
                <Button
                  label={mine && running?.action === 'speed-up' ? 'Speeding up…' : 'Speed up'}
                  variant="secondary"
                  disabled={running !== undefined}
                  onPress={() => run(entry.hash, 'speed-up')}
                />
                <Button
                  label={mine && running?.action === 'cancel' ? 'Cancelling…' : 'Cancel'}
                  variant="tertiary"
                  disabled={running !== undefined || entry.kind === 'cancel'}
                  onPress={() => run(entry.hash, 'cancel')}
                />
              </div>
            ) : null}
          </div>
        );
      })}
      {failure ? <WarningCard severity="review" title="Could not replace transaction" detail={failure} /> : null}
    </section>
  );
}
