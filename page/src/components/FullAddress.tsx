import { addressGroups } from '../lib/addressGroups';
import { spokenAddress } from '../lib/spokenAddress';

/**
 * The whole address in the mono face, in groups of four for comparing by
 * eye. The gaps are drawn, not typed, so selecting and copying the text gives
 * the address exactly; the line may break between groups.
 */
export function FullAddress({ address, id }: { address?: string; id?: string }) {
  if (!address) {
    return (
      <p id={id} class="tl-address-full">
        —
      </p>
    );
  }
  const groups = addressGroups(address);
  return (
    // Read out as one labelled item in spaced groups; the drawn groups have no
    // typed gaps, so without the label it would be one 42-character word.
    <p id={id} class="tl-address-full" data-address={address} role="img" aria-label={spokenAddress(address)}>
      {groups.map((group, i) => (
        <>
          <span class="tl-address-group">{group}</span>
          {i < groups.length - 1 ? <wbr /> : null}
        </>
      ))}
    </p>
  );
}
