/**
 * After a screen change, moves the focus to the new screen's heading, so a
 * screen reader announces where the user is and the next Tab starts at the
 * top of that screen instead of being lost on the page body. A control the
 * screen focuses itself (a field with autofocus) keeps the focus.
 */
export function focusScreenHeading(screen: HTMLElement, timeoutMs = 1500): () => void {
  let frame = 0;
  const end = performance.now() + timeoutMs;
  const attempt = () => {
    const active = document.activeElement;
    if (active && active !== document.body && screen.contains(active)) return;
    // A sheet or alert that opened meanwhile owns the focus.
    if (active && active !== document.body && active.closest('[role="dialog"], [role="alertdialog"]')) return;
    const heading = screen.querySelector<HTMLElement>('h1');
    if (heading) {
      if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
      heading.focus({ preventScroll: true });
      return;
    }
    // The heading appears once the screen's data has loaded.
    if (performance.now() < end) frame = requestAnimationFrame(attempt);
  };
  frame = requestAnimationFrame(attempt);
  return () => cancelAnimationFrame(frame);
}
