import { describe, expect, it } from 'vitest';

import type { DeviceKeyChainView, DeviceKeyEntry } from '../bridge/securityCommands';
import { deviceKeyState, scopeText, shortCommitment } from './deviceKeys';

const scope = (windowSeconds: string, targets: string[] = []) => ({
  targets,
  valueLimitWei: '100000000000000000',
  windowSeconds,
  expiry: '0',
});

const chain = (over: Partial<DeviceKeyChainView> = {}, expiry = '0'): DeviceKeyChainView => ({
  accountAddress: '0x1',
  commitment: '0x2',
  exists: true,
  active: true,
  enrolledVersion: '2',
  policyVersion: '3',
  scope: {
    enrolled: true,
    active: true,
    anyTarget: true,
    expiry,
    windowSeconds: '86400',
    windowStart: '0',
    valueLimitWei: '1',
    spentWei: '0',
  },
  ...over,
});

const entry = (over: Partial<DeviceKeyEntry>): DeviceKeyEntry => ({
  id: '1-abcdef01',
  chainId: 1,
  accountAddress: '0x1',
  label: 'Laptop',
  commitment: '0xabcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789',
  publicKey: '0x',
  scope: scope('86400'),
  enrolledAt: 1,
  enrolledTx: '0x',
  ...over,
});

describe('device key state', () => {
  it.each([
    { name: 'read failed', e: entry({ chainError: 'down', chain: chain() }), state: 'Registry unavailable' },
    { name: 'not read yet', e: entry({}), state: 'Checking…' },
    { name: 'unknown to the chain', e: entry({ chain: chain({ exists: false }) }), state: 'Not in registry' },
    { name: 'revoked', e: entry({ chain: chain({ active: false }) }), state: 'Revoked' },
    { name: 'expired', e: entry({ chain: chain({}, '999') }), state: 'Expired' },
    // Expiry 0 never expires.
    { name: 'never expires', e: entry({ chain: chain({}, '0') }), state: 'Active · v3' },
    { name: 'expires later', e: entry({ chain: chain({}, '2000') }), state: 'Active · v3' },
  ])('$name', ({ e, state }) => {
    expect(deviceKeyState(e, 1000)).toBe(state);
  });
});

describe('device key scope text', () => {
  it.each([
    { window: '0', targets: [], text: '0.1 TLX in total, any target' },
    { window: '172800', targets: [], text: '0.1 TLX per 48 h, any target' },
    { window: '5400', targets: [], text: '0.1 TLX per 5400 s, any target' },
    {
      window: '3600',
      targets: ['0x52908400098527886E0F7030069857D2E4169EE7'],
      text: '0.1 TLX per 1 h, only 0x52908400…169EE7',
    },
  ])('window $window', ({ window, targets, text }) => {
    expect(scopeText('0.1', scope(window, targets))).toBe(text);
  });

  it('shortens commitments and shows a dash without one', () => {
    expect(shortCommitment(undefined)).toBe('—');
    expect(shortCommitment('0xabcdef0123456789abcdef')).toBe('0xabcdef01…abcdef');
  });
});
