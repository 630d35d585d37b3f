import { badgeColorFor, badgeTextColorFor } from '../theme/tokens';

/** A pill label coloured by its status (or an explicit colour). */
export function Badge({ label, color }: { label: string; color?: string }) {
  const tone = color ?? badgeColorFor(label);
  return (
    <span class="tl-badge" style={{ color: badgeTextColorFor(tone), borderColor: tone }} data-badge={label}>
      {label}
    </span>
  );
}
