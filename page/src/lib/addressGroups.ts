/**
 * An address split for reading by eye: the "0x" prefix, then its digits in
 * groups of four (the last group may be shorter for text that is no address).
 */
export function addressGroups(address: string): string[] {
  const hex = address.startsWith('0x') || address.startsWith('0X');
  const digits = hex ? address.slice(2) : address;
  const groups = digits.match(/.{1,4}/gsu) ?? [];
  return hex ? [address.slice(0, 2), ...groups] : groups;
}
