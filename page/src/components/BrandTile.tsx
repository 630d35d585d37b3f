/** The brand head on an accent tile. */
export function BrandTile({ size = 156 }: { size?: number }) {
  return (
    <div
      class="tl-brand-tile"
      style={{ width: `${size}px`, height: `${size}px`, borderRadius: `${Math.round(size * 0.28)}px` }}
      aria-hidden="true"
    >
      <svg viewBox="0 0 64 64" width={size * 0.56} height={size * 0.56}>
        <path d="M32 6 L54 18 V38 C54 48 44 56 32 58 C20 56 10 48 10 38 V18 Z" fill="#1a1408" />
        <path d="M22 28 H42 M32 28 V46" stroke="#f2c14e" stroke-width="5" stroke-linecap="round" />
        <circle cx="32" cy="19" r="3" fill="#f2c14e" />
      </svg>
    </div>
  );
}
