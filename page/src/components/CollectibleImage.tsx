import { useEffect, useState } from 'preact/hooks';
import { everyday } from '../bridge/everyday';

const INLINE_PICTURE = /^data:image\//i;
const WEB_LINK = /^https?:\/\//i;

/**
 * A collectible's picture. Pictures are drawn only from inline
 * `data:image/…` links, through <img> (which runs no script and cannot
 * navigate the window). A web link is handed to the core, which fetches it
 * with its size cap and checks that the bytes really are a picture; the page
 * itself never loads a collectible from the network. Anything else, a failed
 * fetch, or a picture that fails to decode shows the neutral placeholder.
 */
export function CollectibleImage({ src, alt, placeholder = 'No image' }: { src?: string; alt: string; placeholder?: string }) {
  const [broken, setBroken] = useState(false);
  const [fetched, setFetched] = useState<{ link: string; picture: string | null } | null>(null);
  const webLink = !!src && WEB_LINK.test(src);

  useEffect(() => {
    setBroken(false);
    if (!src || !webLink) return;
    let live = true;
    everyday.readCollectibleImage(src).then(
      (picture) => live && setFetched({ link: src, picture }),
      () => live && setFetched({ link: src, picture: null }),
    );
    return () => {
      live = false;
    };
  }, [src, webLink]);

  const loading = webLink && fetched?.link !== src;
  const picture = webLink ? (fetched?.link === src ? fetched.picture : null) : src;
  const drawable = !!picture && INLINE_PICTURE.test(picture) && !broken;
  return (
    <span class="tl-nft-image" data-image={drawable ? 'shown' : loading ? 'loading' : 'placeholder'}>
      {drawable ? <img src={picture} alt={alt} loading="lazy" decoding="async" onError={() => setBroken(true)} /> : loading ? '…' : placeholder}
    </span>
  );
}
