// The wait the core imposes after repeated wrong passcodes, as the unlock
// screen shows it: the core counts and refuses early attempts; the screen
// only counts the seconds down.

/** Whole seconds left, rounded up, from the time the attempt is accepted again. */
export function secondsLeft(acceptAt: number, now: number): number {
  return Math.max(0, Math.ceil((acceptAt - now) / 1000));
}

export function retryText(seconds: number): string {
  return seconds === 1 ? 'Try again in 1 second.' : `Try again in ${seconds} seconds.`;
}
