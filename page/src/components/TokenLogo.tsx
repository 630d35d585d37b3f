import { Badge } from './Badge';
import { BrandTile } from './BrandTile';

/**
 * A token's mark. The coin image belongs to the network's own coin only: a
 * contract token wears its first letter on a neutral disc, whatever its
 * symbol, so an ERC-20 calling itself "TLX" never looks like the real coin
 * (it also gets a "Token" badge when its symbol equals the coin's).
 */
export function TokenLogo({
  symbol,
  native,
  nativeSymbol,
  size = 40,
  dimmed,
}: {
  symbol: string;
  /** true only for the network's native coin, never for a contract. */
  native?: boolean;
  nativeSymbol?: string;
  size?: number;
  dimmed?: boolean;
}) {
  const style = { opacity: dimmed ? 0.5 : 1 };
  if (native) {
    return (
      <span class="tl-token-logo" style={style} data-token-logo="native">
        <BrandTile size={size} />
      </span>
    );
  }
  const letter = (symbol.trim()[0] ?? '?').toUpperCase();
  const impostor = nativeSymbol !== undefined && symbol.trim().toLowerCase() === nativeSymbol.toLowerCase();
  return (
    <span class="tl-token-logo" style={style} data-token-logo="letter">
      <span class="tl-token-disc" style={{ width: `${size}px`, height: `${size}px`, fontSize: `${size * 0.42}px` }}>
        {letter}
      </span>
      {impostor ? (
        <span class="tl-token-badge">
          <Badge label="Token" />
        </span>
      ) : null}
    </span>
  );
}
