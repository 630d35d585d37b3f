import { Eye, KeyRound, Star } from 'lucide-preact';

import { IconTile } from './IconTile';

export type AvatarKind = 'mldsa65' | 'hash-ladder' | 'watch';

/** The avatar tile of a key type: ML-DSA violet star, hash-based mint key, watch-only eye. */
export function AccountAvatar({ kind, size = 44 }: { kind: AvatarKind; size?: number }) {
  const icon = size * 0.45;
  if (kind === 'watch')
    return (
      <IconTile tone="raised" size={size}>
        <Eye size={icon} />
      </IconTile>
    );
  if (kind === 'hash-ladder')
    return (
      <IconTile tone="mint" size={size}>
        <KeyRound size={icon} />
      </IconTile>
    );
  return (
    <IconTile tone="violet" size={size}>
      <Star size={icon} />
    </IconTile>
  );
}

/** An account's label with the line that says how it is protected. */
export function AccountCard({
  label,
  kind,
  backedUp,
}: {
  label: string;
  kind: AvatarKind;
  backedUp?: boolean;
}) {
  return (
    <div class="tl-card tl-account-card">
      <AccountAvatar kind={kind} />
      <div class="tl-account-card-text">
        <strong>{label}</strong>
        {kind === 'watch' ? (
          <span class="text-tl-mist">Watch-only · cannot sign</span>
        ) : (
          <span class="text-tl-mist">
            {kind === 'hash-ladder' ? 'Quantum-safe · hash-based' : 'Quantum-safe'}
            {backedUp ? (
              <span class="text-tl-mint"> · Backed up</span>
            ) : (
              <span class="tl-text-accent"> · Not backed up</span>
            )}
          </span>
        )}
      </div>
    </div>
  );
}
