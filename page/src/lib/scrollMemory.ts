import type { NavigationAction } from '../router';

/**
 * Where each screen was scrolled to when the user left it for another one, so
 * going back returns to the same place while every newly opened screen
 * starts at its top (title and back button in view). Keyed by the screen's
 * address; bounded so a long session does not grow it for ever.
 */
export class ScrollMemory {
  private readonly positions = new Map<string, number>();

  constructor(private readonly limit = 50) {}

  /** The user leaves `url`, scrolled to `y`, for a new screen. */
  leave(url: string, y: number) {
    this.positions.delete(url);
    this.positions.set(url, Math.max(0, y));
    while (this.positions.size > this.limit) {
      const oldest = this.positions.keys().next().value as string;
      this.positions.delete(oldest);
    }
  }

  /** Where to scroll on arriving at `url`: back returns to the remembered place, anything else to the top. */
  arrive(url: string, action: NavigationAction): number {
    const remembered = this.positions.get(url);
    this.positions.delete(url);
    return action === 'back' && remembered !== undefined ? remembered : 0;
  }
}
