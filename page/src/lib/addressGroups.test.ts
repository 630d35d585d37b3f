import { describe, expect, it } from 'vitest';

import { addressGroups } from './addressGroups';

describe('address groups', () => {
  it.each([
    {
      address: '0x57FC2a9d8E3b1C0f4A6e7D5b9c8E1f2A3b4C3bAe',
      groups: ['0x', '57FC', '2a9d', '8E3b', '1C0f', '4A6e', '7D5b', '9c8E', '1f2A', '3b4C', '3bAe'],
    },
    { address: '0xabcdef', groups: ['0x', 'abcd', 'ef'] },
    { address: 'abcdefgh', groups: ['abcd', 'efgh'] },
    { address: '', groups: [] },
  ])('$address', ({ address, groups }) => {
    expect(addressGroups(address)).toEqual(groups);
    // Read together the groups are the address itself: copying loses nothing.
    expect(addressGroups(address).join('')).toBe(address);
  });
});
