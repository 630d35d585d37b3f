import type { ComponentChildren } from 'preact';

export type TileTone = 'accent' | 'violet' | 'mint' | 'coral' | 'raised';

/** A square tile with a tinted background around an icon. */
export function IconTile({
  tone = 'raised',
  size = 44,
  children,
}: {
  tone?: TileTone;
  size?: number;
  children: ComponentChildren;
}) {
  return (
    <span class={`tl-icon-tile tl-tone-${tone}`} style={{ width: `${size}px`, height: `${size}px` }}>
      {children}
    </span>
  );
}
