import { Badge } from './Badge';
import { BrandTile } from './BrandTile';

/**
 * A token's mark. The coin image belongs to the network's own coin only: a
 * contract token wears its first letter on a neutral disc, whatever its
 * symbol, so an ERC-20 calling itself "TLX" never looks like the real coin;
 * one the core judges to copy the coin's name or symbol (look-alike letters
 * included) also wears an "Impostor" badge.
 */
export function TokenLogo({
  symbol,
  native,
  size = 40,
  dimmed,
  impostor,
}: {
  symbol: string;
  /** true only for the network's native coin, never for a contract. */
  native?: boolean;
  /** Unused: whether a token copies the coin is the core's verdict (`impostor`). */
  nativeSymbol?: string;
  size?: number;
  dimmed?: boolean;
  impostor?: boolean;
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
  return (
    // Only the disc dims for a hidden token: the warning stays legible.
    <span class="tl-token-logo" data-token-logo="letter">
      <span class="tl-token-disc" style={{ ...style, width: `${size}px`, height: `${size}px`, fontSize: `${size * 0.42}px` }}>
        {letter}
      </span>
      {impostor ? (
        <span class="tl-token-badge">
          <Badge label="Impostor" />
        </span>
      ) : null}
    </span>
  );
}
