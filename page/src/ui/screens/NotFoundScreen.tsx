/** Shown for any path that names no screen. */
export function NotFoundScreen({ path }: { path: string }) {
  return (
    <main class="tl-page px-page bg-tl-black">
      <h1 class="tl-display text-page-title text-tl-bone">Screen not found</h1>
      <section class="tl-card bg-tl-panel border-tl-line rounded-lg">
        <p class="text-body text-tl-mist">There is no screen at this address.</p>
        <p class="tl-mono text-caption text-tl-mist">{path}</p>
      </section>
      <a class="tl-button-secondary rounded-pill text-body" href="/">
        Back to start
      </a>
    </main>
  );
}
