import { addressGroups } from '../lib/addressGroups';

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
    <p id={id} class="tl-address-full" data-address={address} aria-label={address}>
      {groups.map((group, i) => (
        <>
          <span class="tl-address-group">{group}</span>
          {i < groups.length - 1 ? <wbr /> : null}
        </>
      ))}
    </p>
  );
}
