import { useShortAddress } from '../bridge/hooks';

/** An address in the mono face, shortened unless `full`. */
export function AddressDisplay({
  address,
  full,
  fallback = '—',
  id,
}: {
  address?: string;
  full?: boolean;
  fallback?: string;
  id?: string;
}) {
  const text = useShortAddress(address, full);
  return (
    <span id={id} class="tl-mono tl-address" title={address} data-address={address}>
      {text ?? fallback}
    </span>
  );
}
