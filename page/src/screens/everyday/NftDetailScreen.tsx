import { ExternalLink } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { invoke } from '../../bridge/client';
import { everyday, everydaySnapshot } from '../../bridge/everyday';
import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import { CollectibleImage } from '../../components/CollectibleImage';
import '../../components/everyday.css';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { openExternalUrl } from '../../lib/actions';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

function attributeText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';
  }
}

/** One collectible: picture, description, attributes, and the transfer form. */
export function NftDetailScreen({ params }: ScreenProps) {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const collection = params.get('collection') ?? '';
  const tokenId = params.get('tokenId') ?? '';
  const standard = params.get('standard') === 'erc1155' ? 'erc1155' : 'erc721';
  const [recipient, setRecipient] = useState('');
  const valid = useCoreValue(() => (collection ? everyday.isValidAddress(collection) : Promise.resolve(false)), [collection]).value;
  const recipientValid = useCoreValue(() => (recipient ? everyday.isValidAddress(recipient) : Promise.resolve(false)), [recipient]).value;
  const detail = useCoreValue(
    () =>
      valid && tokenId && s?.chainId !== undefined
        ? everyday.readCollectibleDetail({ chainId: s.chainId, rpcUrl: s.rpcUrl }, collection, tokenId, standard)
        : Promise.resolve(undefined),
    [valid, tokenId, s?.chainId, s?.rpcUrl, collection, standard],
  );
  if (valid === false || !tokenId) {
    return (
      <PageContainer id="nft-detail-screen">
        <PageHeader title="Collectible" back />
        <WarningCard severity="info" title="Missing item" detail="Open a collectible from the gallery." />
      </PageContainer>
    );
  }
  const d = detail.value;
  const name = d?.metadata?.name ?? `${d?.collection?.name || 'Item'} #${tokenId}`;
  const attributes = Array.isArray(d?.metadata?.attributes) ? d!.metadata!.attributes!.slice(0, 12) : [];
  const unlocked = s?.walletStatus === 'unlocked';
  const watch = s?.walletStatus === 'watch-only';
  // The transfer's call data comes from the core; the review screen signs it.
  const reviewTransfer = async () => {
    if (!s) return;
    const to = recipient.trim();
    const data =
      standard === 'erc1155'
        ? await invoke<string>('encode_erc1155_transfer', { from: s.activeAddress, to, id: tokenId, amount: '1' })
        : await invoke<string>('encode_erc721_transfer', { from: s.activeAddress, to, tokenId });
    const symbol = d?.collection?.symbol || d?.collection?.name || 'NFT';
    const query = new URLSearchParams({
      target: collection,
      recipient: to,
      valueWei: '0',
      data,
      amount: '1',
      asset: symbol,
      tokenAddress: collection,
      tokenSymbol: symbol,
      tokenDecimals: '0',
      tokenUnits: '1',
    });
    navigate(`/transaction-review?${query.toString()}`);
  };
  const contract = collection.length > 18 ? `${collection.slice(0, 10)}…${collection.slice(-8)}` : collection;
  return (
    <PageContainer id="nft-detail-screen">
      <PageHeader title={detail.loading && !d ? 'Collectible' : name} back />
      <CollectibleImage src={d?.metadata?.image} alt={name} placeholder={detail.loading ? '…' : d?.tokenUri ? 'Image unavailable' : 'No metadata'} />
      {d?.metadata?.description ? <p class="text-tl-mist">{d.metadata.description}</p> : null}
      <section class="tl-card tl-detail-rows" id="nft-details">
        <strong>Details</strong>
        <div class="tl-detail-row">
          <span>Collection</span>
          <span>{d?.collection?.name || `${collection.slice(0, 8)}…`}</span>
        </div>
        <div class="tl-detail-row">
          <span>Standard</span>
          <span>{standard.toUpperCase()}</span>
        </div>
        <div class="tl-detail-row">
          <span>Token id</span>
          <span class="tl-mono-small">{tokenId}</span>
        </div>
        <div class="tl-detail-row">
          <span>Contract</span>
          <span class="tl-mono-small" title={collection}>
            {contract}
          </span>
        </div>
        {attributes.map((a) => (
          <div class="tl-detail-row" data-attribute>
            <span>{typeof a?.trait_type === 'string' && a.trait_type ? a.trait_type : 'Trait'}</span>
            <span>{attributeText(a?.value)}</span>
          </div>
        ))}
      </section>
      <Button
        label="View contract in explorer"
        variant="secondary"
        icon={<ExternalLink size={18} />}
        onPress={() =>
          s?.chainId !== undefined &&
          void everyday.explorerAddressUrl(collection, s.chainId).then((url) => openExternalUrl(url), () => {})
        }
      />
      <section class="tl-card tl-form">
        <strong>Send</strong>
        <Input label="Recipient" name="nft-recipient" placeholder="0x…" mono value={recipient} onInput={setRecipient} />
        <Button
          label="Review transfer"
          disabled={!unlocked || !recipientValid || !s?.accountReady}
          onPress={() => void reviewTransfer()}
        />
        {watch ? <p class="text-tl-mist tl-caption">Watch-only accounts cannot send.</p> : null}
        {!watch && !unlocked ? <p class="text-tl-mist tl-caption">Unlock the wallet to send.</p> : null}
      </section>
    </PageContainer>
  );
}
