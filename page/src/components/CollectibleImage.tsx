import { useState } from 'preact/hooks';

/**
 * A collectible's picture. Only images the core handed over inline as
 * `data:image/…` are drawn, through <img> (which runs no script and cannot
 * navigate the window); anything else, or a picture that fails to decode,
 * shows the neutral placeholder.
 */
export function CollectibleImage({ src, alt, placeholder = 'No image' }: { src?: string; alt: string; placeholder?: string }) {
  const [broken, setBroken] = useState(false);
  const drawable = !!src && /^data:image\//i.test(src) && !broken;
  return (
    <span class="tl-nft-image" data-image={drawable ? 'shown' : 'placeholder'}>
      {drawable ? <img src={src} alt={alt} loading="lazy" decoding="async" onError={() => setBroken(true)} /> : placeholder}
    </span>
  );
}
