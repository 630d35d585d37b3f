import { useEffect, useState } from 'preact/hooks';

import { everyday, everydaySnapshot, type OwnedCollectible, type TrackedCollection } from '../../bridge/everyday';
import { useAccountSnapshot, useWalletChange } from '../../bridge/hooks';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { CollectibleImage } from '../../components/CollectibleImage';
import '../../components/everyday.css';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';

function longShort(address: string): string {
  return address.length > 18 ? `${address.slice(0, 10)}…${address.slice(-8)}` : address;
}

/** The collectibles the account holds on its network, and the tracked collections. */
export function NftsScreen() {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const ready = s && s.status !== 'loading' && s.accountReady ? s : undefined;
  const owner = ready?.activeAddress;
  const [state, setState] = useState<{ collections: TrackedCollection[]; items: OwnedCollectible[] }>();
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string>();
  const [added, setAdded] = useState<string>();
  const [address, setAddress] = useState('');
  const [adding, setAdding] = useState(false);
  const [tick, setTick] = useState(0);
  useWalletChange(() => setTick((t) => t + 1));
  useEffect(() => {
    if (!owner || s?.chainId === undefined) return;
    let live = true;
    setLoading(true);
    everyday
      .loadCollectibles({ chainId: s.chainId, rpcUrl: s.rpcUrl, indexerUrl: s.indexerUrl }, owner)
      .then(
        (answer) => {
          if (!live) return;
          setState(answer);
          setFailure(undefined);
        },
        (error: Error) => live && setFailure(error.message || 'Could not load collectibles'),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [owner, s?.chainId, s?.rpcUrl, s?.indexerUrl, tick]);

  const add = () => {
    if (!s?.chainId || adding || !address.trim()) return;
    setAdding(true);
    setFailure(undefined);
    setAdded(undefined);
    everyday
      .addCollection({ chainId: s.chainId, rpcUrl: s.rpcUrl }, address.trim())
      .then((c) => {
        setAdded(`Added ${c.name} (${c.standard.toUpperCase()})`);
        setAddress('');
      })
      .catch((error: Error) => setFailure(error.message || 'Could not add collection'))
      .finally(() => setAdding(false));
  };
  const items = state?.items ?? [];
  const chainName = s?.chainName ?? 'this network';
  return (
    <PageContainer id="nfts-screen">
      <PageHeader title="Collectibles" back />
      {loading && !state ? <p class="text-tl-mist tl-caption">Looking for collectibles…</p> : null}
      {failure ? <WarningCard severity="review" title="Collectibles" detail={failure} /> : null}
      {added ? <WarningCard severity="info" title={added} /> : null}
      {state && items.length === 0 ? (
        <p class="text-tl-mist tl-caption">
          No collectibles found for this account on {chainName}. Collections that transferred an item to you appear
          automatically; others can be added below.
        </p>
      ) : null}
      {items.length ? (
        <div class="tl-nft-grid" id="nfts-grid">
          {items.map((item) => (
            <button
              type="button"
              class="tl-nft-tile"
              data-collection={item.collection}
              data-token-id={item.tokenId}
              onClick={() =>
                navigate(`/nft-detail?collection=${item.collection}&tokenId=${encodeURIComponent(item.tokenId)}&standard=${item.standard}`)
              }
            >
              <CollectibleImage src={item.image} alt={item.name} />
              <span class="tl-nft-name">{item.name}</span>
              <span class="text-tl-mist tl-mono-small">
                #{item.tokenId}
                {item.standard === 'erc1155' ? ` × ${item.amount}` : ''}
              </span>
            </button>
          ))}
        </div>
      ) : null}
      <section class="tl-card tl-form">
        <strong>Add collection</strong>
        <Input label="Contract address" name="collection-address" placeholder="0x…" mono value={address} onInput={setAddress} onSubmit={add} />
        <Button label={adding ? 'Reading contract…' : 'Add'} disabled={adding || !address.trim()} onPress={add} />
      </section>
      {state?.collections.length ? (
        <>
          <h2 class="tl-section-title">Collections</h2>
          <div class="tl-card tl-list-card">
            {state.collections.map((c) => (
              <div class="tl-list-row" data-collection={c.address}>
                <span class="tl-row-text">
                  <span class="tl-row-label">
                    {c.name} <Badge label={c.standard.toUpperCase()} />
                  </span>
                  <span class="tl-row-detail tl-mono-small">
                    {longShort(c.address)} · {items.filter((i) => i.collection.toLowerCase() === c.address.toLowerCase()).length} held
                  </span>
                </span>
                <button type="button" class="tl-small-button tl-small-button-danger" onClick={() => void everyday.removeCollection(c.chainId, c.address)}>
                  Remove
                </button>
              </div>
            ))}
          </div>
        </>
      ) : null}
    </PageContainer>
  );
}
