import type { ComponentChildren } from 'preact';

import { PageContainer, PageHeader } from '../components/Page';

/** A screen that is not part of this build yet: says so plainly, shows no data. */
export function PlaceholderScreen({
  title,
  withTabBar,
  children,
}: {
  title: string;
  withTabBar?: boolean;
  children?: ComponentChildren;
}) {
  return (
    <PageContainer withTabBar={withTabBar} id="placeholder">
      <PageHeader title={title} back={!withTabBar} />
      <section class="tl-card" data-placeholder={title}>
        <p class="tl-text tl-text-body-lg tl-weight-semibold">Not available yet</p>
        <p class="text-tl-mist">This screen is not part of this build.</p>
      </section>
      {children}
    </PageContainer>
  );
}
