import { beforeEach, describe, expect, it, vi } from 'vitest';

// The bridge, the router and the alert are the page's boundaries here.
const calls: string[] = [];
const navigated: string[] = [];
let waiting: unknown = null;

vi.mock('../bridge/client', () => ({
  invoke: async (name: string) => {
    calls.push(name);
    if (name === 'take_wallet_link') return waiting;
    return null;
  },
  listen: () => () => {},
}));
vi.mock('../bridge/commands', () => ({
  core: {
    getSelectedChainId: async () => {
      calls.push('get_selected_chain_id');
      return 84137;
    },
    setSelectedChainId: async () => {
      calls.push('set_selected_chain_id');
      return null;
    },
  },
}));
vi.mock('../components/Alert', () => ({ showAlert: () => {} }));
vi.mock('../routes', () => ({ normaliseRoutePath: (path: string) => path }));
vi.mock('../router', () => ({
  navigate: (path: string) => navigated.push(path),
  currentLocation: () => ({ pathname: '/' }),
}));

const { openWaitingLink } = await import('./walletLinks');

describe('openWaitingLink', () => {
  beforeEach(() => {
    calls.length = 0;
    navigated.length = 0;
    waiting = {
      kind: 'payment',
      chainId: 84138,
      chainName: 'Taloxen Testnet',
      recipient: '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed',
      amount: '1',
    };
  });

  it.each(['read-only-ready', 'unlocked'])(
    'a payment link for another network switches nothing before the user continues (%s)',
    async (status) => {
      expect(await openWaitingLink(status)).toBe(true);
      expect(calls).not.toContain('set_selected_chain_id');
      expect(navigated).toHaveLength(1);
      // The chain travels in the route, for the send screen to offer.
      expect(decodeURIComponent(navigated[0]!)).toContain('chainId=84138');
    },
  );
});
