import { ChevronLeft } from 'lucide-preact';
import type { ComponentChildren } from 'preact';

import { goBack } from '../router';

/**
 * A full-height page with the side margins; leaves room for the floating tab
 * bar. The footer (the screen's primary action) sits at the bottom and stays
 * in view while the content above it scrolls.
 */
export function PageContainer({
  children,
  footer,
  withTabBar,
  center,
  id,
}: {
  children: ComponentChildren;
  footer?: ComponentChildren;
  withTabBar?: boolean;
  center?: boolean;
  id?: string;
}) {
  return (
    <main
      id={id}
      class={`tl-page px-page${withTabBar ? ' tl-page-tabs' : ''}${center ? ' tl-center' : ''}${
        footer ? ' tl-page-with-footer' : ''
      }`}
    >
      {children}
      {footer ? <div class="tl-page-footer">{footer}</div> : null}
    </main>
  );
}

export function BackButton({ onPress }: { onPress?: () => void }) {
  return (
    <button
      type="button"
      class="tl-back"
      aria-label="Back"
      title="Back"
      onClick={onPress ?? (() => goBack())}
    >
      <ChevronLeft size={22} aria-hidden="true" />
    </button>
  );
}

/** Title row with an optional back button, icon and trailing element. */
export function PageHeader({
  title,
  back,
  onBack,
  icon,
  trailing,
  centered,
}: {
  title: string;
  back?: boolean;
  onBack?: () => void;
  icon?: ComponentChildren;
  trailing?: ComponentChildren;
  centered?: boolean;
}) {
  return (
    <header class={`tl-page-header${centered ? ' tl-page-header-centered' : ''}`}>
      {back ? <BackButton onPress={onBack} /> : null}
      {icon ? <span class="tl-text-accent">{icon}</span> : null}
      <h1 class={`tl-text ${back ? 'tl-text-title' : 'tl-text-page-title'} tl-display`}>{title}</h1>
      {trailing ? <span class="tl-page-header-trailing">{trailing}</span> : null}
    </header>
  );
}

/** The onboarding header: back button, step bar ("2 of 5"), title and intro. */
export function StepHeader({
  back,
  step,
  total,
  title,
  intro,
}: {
  back?: boolean;
  step?: number;
  total?: number;
  title: string;
  intro?: string;
}) {
  return (
    <header class="tl-step-header">
      {back || (step && total) ? (
        <div class="tl-step-top">
          {back ? <BackButton /> : null}
          {step && total ? (
            <div class="tl-step-bar" aria-label={`Step ${step} of ${total}`}>
              {Array.from({ length: total }, (_, i) => (
                <span class={`tl-step-pill${i < step ? ' tl-step-pill-done' : ''}`} />
              ))}
              <span class="tl-step-count">
                {step} of {total}
              </span>
            </div>
          ) : null}
        </div>
      ) : null}
      <h1 class="tl-step-title">{title}</h1>
      {intro ? <p class="tl-step-intro">{intro}</p> : null}
    </header>
  );
}
