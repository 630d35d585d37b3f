// The WalletConnect client's key-value storage, kept in the wallet's local
// store through the core (keys under its own prefix), so sessions survive a
// restart and the wallet wipe removes them with everything else. The core
// bounds what may be stored; a refused write fails the client's write.
import { invoke } from '../bridge/client';

function parse<T>(text: string | null | undefined): T | undefined {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as T;
  } catch {
    return undefined;
  }
}

export class CoreKeyValueStorage {
  private retired = false;

  /**
   * The client this storage served was dropped (the wipe): from now on it
   * reads nothing and writes nothing, so no late write of the old client
   * brings back a key or session the wipe removed.
   */
  retire(): void {
    this.retired = true;
  }

  get isRetired(): boolean {
    return this.retired;
  }

  async getKeys(): Promise<string[]> {
    if (this.retired) return [];
    return invoke<string[]>('walletconnect_storage_keys');
  }

  async getEntries<T = unknown>(): Promise<[string, T][]> {
    if (this.retired) return [];
    const entries = await invoke<[string, string][]>('walletconnect_storage_entries');
    const out: [string, T][] = [];
    for (const [key, text] of entries) {
      const value = parse<T>(text);
      if (value !== undefined) out.push([key, value]);
    }
    return out;
  }

  async getItem<T = unknown>(key: string): Promise<T | undefined> {
    if (this.retired) return undefined;
    return parse<T>(await invoke<string | null>('walletconnect_storage_get', { key }));
  }

  async setItem<T = unknown>(key: string, value: T): Promise<void> {
    if (this.retired) return;
    await invoke('walletconnect_storage_set', { key, value: JSON.stringify(value) });
  }

  async removeItem(key: string): Promise<void> {
    if (this.retired) return;
    await invoke('walletconnect_storage_remove', { key });
  }
}
