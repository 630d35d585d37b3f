// Keyboard behaviour of a radio group of cards: one Tab stop (the chosen
// card), arrow keys move the choice to the next enabled card, wrapping
// around, and skip disabled ones.

const STEPS: Readonly<Record<string, number>> = {
  ArrowDown: 1,
  ArrowRight: 1,
  ArrowUp: -1,
  ArrowLeft: -1,
};

/** The index the arrow key moves to, or undefined when the key is no arrow or nothing else is enabled. */
export function nextRadioIndex(key: string, current: number, enabled: readonly boolean[]): number | undefined {
  const step = STEPS[key];
  if (step === undefined || enabled.length === 0) return undefined;
  for (let i = 1; i <= enabled.length; i++) {
    const candidate = (((current + step * i) % enabled.length) + enabled.length) % enabled.length;
    if (enabled[candidate]) return candidate === current ? undefined : candidate;
  }
  return undefined;
}

/**
 * A keydown handler for the group: moves the choice and the focus with the
 * arrow keys. `options` are the values in order, `enabled` whether each can
 * be chosen.
 */
export function radioGroupKeyDown<T>(
  options: readonly T[],
  enabled: readonly boolean[],
  value: T,
  choose: (value: T) => void,
) {
  return (e: KeyboardEvent) => {
    const next = nextRadioIndex(e.key, Math.max(0, options.indexOf(value)), enabled);
    if (next === undefined) return;
    e.preventDefault();
    choose(options[next] as T);
    const group = e.currentTarget as HTMLElement;
    const radios = group.querySelectorAll<HTMLElement>('[role="radio"]');
    radios[next]?.focus();
  };
}
