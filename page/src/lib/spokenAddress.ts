import { addressGroups } from './addressGroups';

/**
 * The address as a screen reader should say it: "0x" and then groups of four
 * separated by spaces, so it is read in short groups a listener can compare,
 * not as one 42-character word.
 */
export function spokenAddress(address: string): string {
  return addressGroups(address).join(' ');
}
