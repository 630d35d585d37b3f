import { spokenAddress } from '../lib/spokenAddress';

/**
 * The whole address in the mono face with its first six and last four
 * characters in bold and a highlight colour, selectable for copying.
 */
export function CheckAddress({ address, highlight, id }: { address?: string; highlight?: string; id?: string }) {
  if (!address) {
    return (
      <p class="tl-check-address" id={id}>
        —
      </p>
    );
  }
  const head = address.slice(0, 6);
  const middle = address.length > 10 ? address.slice(6, -4) : address.slice(6);
  const tail = address.length > 10 ? address.slice(-4) : '';
  return (
    // Read out in spaced groups, not as one 42-character word.
    <p
      class="tl-check-address"
      id={id}
      data-address={address}
      role="img"
      aria-label={spokenAddress(address)}
      style={highlight ? { '--hl': highlight } : undefined}
    >
      <strong>{head}</strong>
      {middle}
      <strong>{tail}</strong>
    </p>
  );
}
