import { Globe, Link2, Unplug } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { tokens } from '../theme/tokens';
import { Badge } from './Badge';

import './dapp.css';

/** The host (with port) of an origin, or the text itself when it is not a URL. */
export function originHost(origin: string): string {
  try {
    return new URL(origin).host || origin;
  } catch {
    return origin;
  }
}

function SiteIcon({ iconUrl, source, size }: { iconUrl?: string; source: string; size: number }) {
  const [broken, setBroken] = useState(false);
  const Fallback = source === 'walletconnect' ? Link2 : Globe;
  return (
    <span class="tl-origin-icon" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      {iconUrl && !broken ? (
        <img src={iconUrl} alt="" width={size} height={size} onError={() => setBroken(true)} />
      ) : (
        <Fallback size={Math.round(size / 2)} />
      )}
    </span>
  );
}

/** Who is asking: icon, name (else host), host line and, outside compact form, a transport badge. */
export function OriginCard({
  name,
  origin,
  iconUrl,
  source,
  compact,
}: {
  name?: string;
  origin: string;
  iconUrl?: string;
  source: 'browser' | 'walletconnect';
  compact?: boolean;
}) {
  const host = originHost(origin);
  const title = name?.trim() || host;
  let badge: { label: string; color?: string } | undefined;
  if (!compact) {
    if (source === 'walletconnect') badge = { label: 'WalletConnect' };
    else if (origin.toLowerCase().startsWith('https://')) badge = { label: 'https', color: tokens.colors.mint };
    else badge = { label: 'insecure', color: tokens.colors.warn };
  }
  return (
    <div class={`tl-origin-card${compact ? ' tl-origin-card-compact' : ''}`} data-origin={origin}>
      <SiteIcon iconUrl={iconUrl} source={source} size={compact ? 36 : 48} />
      <span class="tl-origin-text">
        <strong class="tl-origin-name">{title}</strong>
        <span class="tl-origin-host">{origin === 'walletconnect' ? 'Unknown origin' : host}</span>
      </span>
      {badge ? <Badge label={badge.label} color={badge.color} /> : null}
    </div>
  );
}

/** One connected site: compact origin card, optional detail, optional press action and a disconnect button. */
export function ConnectedSiteRow({
  name,
  origin,
  iconUrl,
  source,
  detail,
  onPress,
  onDisconnect,
}: {
  name?: string;
  origin: string;
  iconUrl?: string;
  source: 'browser' | 'walletconnect';
  detail?: string;
  onPress?: () => void;
  onDisconnect: () => void;
}) {
  const body = (
    <span class="tl-site-row-body">
      <OriginCard name={name} origin={origin} iconUrl={iconUrl} source={source} compact />
      {detail ? <span class="tl-site-row-detail">{detail}</span> : null}
    </span>
  );
  return (
    <div class="tl-site-row">
      {onPress ? (
        <button type="button" class="tl-site-row-press" onClick={onPress}>
          {body}
        </button>
      ) : (
        body
      )}
      <button
        type="button"
        class="tl-site-row-disconnect"
        aria-label={`Disconnect ${name?.trim() || origin}`}
        title={`Disconnect ${name?.trim() || origin}`}
        onClick={onDisconnect}
      >
        <Unplug size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
