import type { ComponentChildren, JSX } from 'preact';

export type TextVariant =
  | 'page-title'
  | 'section'
  | 'title'
  | 'body-lg'
  | 'body'
  | 'caption'
  | 'label'
  | 'mono';
export type TextWeight = 'regular' | 'medium' | 'semibold' | 'bold';

/** Text in one of the theme's variants; `muted` uses the muted text colour. */
export function Text({
  variant = 'body',
  weight,
  muted,
  as: Tag = 'p',
  class: extra,
  children,
  ...rest
}: {
  variant?: TextVariant;
  weight?: TextWeight;
  muted?: boolean;
  as?: 'p' | 'span' | 'h1' | 'h2' | 'h3' | 'div';
  class?: string;
  children?: ComponentChildren;
} & Omit<JSX.HTMLAttributes<HTMLElement>, 'as' | 'class'>) {
  const classes = [
    'tl-text',
    `tl-text-${variant}`,
    weight ? `tl-weight-${weight}` : '',
    muted ? 'text-tl-mist' : '',
    extra ?? '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <Tag class={classes} {...(rest as object)}>
      {children}
    </Tag>
  );
}
