// Work that must run before the wallet wipes its stores, such as saying goodbye to connected peers.
type BeforeWipe = () => Promise<void>;

const hooks = new Set<BeforeWipe>();

export function registerBeforeWipe(hook: BeforeWipe): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

export async function runBeforeWipe(): Promise<void> {
  for (const hook of [...hooks]) {
    try {
      await hook();
    } catch {
      // A peer we cannot reach must not stop the wipe.
    }
  }
}
