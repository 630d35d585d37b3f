/** Stand-in for a screen that has not been built yet. */
export function PlaceholderScreen({ title }: { title: string }) {
  return (
    <main class="tl-page px-page bg-tl-black">
      <h1 class="tl-display text-page-title text-tl-bone">{title}</h1>
      <section class="tl-card bg-tl-panel border-tl-line rounded-lg">
        <p class="text-body-large text-tl-bone tl-strong">Not available yet</p>
        <p class="text-body text-tl-mist">This screen is not part of this build.</p>
      </section>
      <a class="tl-button-secondary rounded-pill text-body" href="/">
        Back to start
      </a>
    </main>
  );
}
