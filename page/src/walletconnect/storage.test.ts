import { describe, expect, it, vi } from 'vitest';

// The bridge is the boundary: every call the storage makes is recorded.
const calls: string[] = [];
vi.mock('../bridge/client', () => ({
  invoke: async (name: string) => {
    calls.push(name);
    return name === 'walletconnect_storage_keys' || name === 'walletconnect_storage_entries' ? [] : null;
  },
}));

const { CoreKeyValueStorage } = await import('./storage');

describe('CoreKeyValueStorage', () => {
  it('writes through the core until the client is retired, and nothing afterwards', async () => {
    const storage = new CoreKeyValueStorage();
    await storage.setItem('wc@2:core:0.3:keychain', { topic: 'k' });
    expect(calls).toEqual(['walletconnect_storage_set']);
    storage.retire();
    calls.length = 0;
    await storage.setItem('wc@2:core:0.3:keychain', { topic: 'k' });
    await storage.removeItem('wc@2:core:0.3:keychain');
    expect(await storage.getItem('wc@2:core:0.3:keychain')).toBeUndefined();
    expect(await storage.getKeys()).toEqual([]);
    expect(calls).toEqual([]);
  });
});
