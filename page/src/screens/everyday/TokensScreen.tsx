import { useState } from 'preact/hooks';

import { everyday, everydaySnapshot, useSnapshotTokenBalances, useTokenAmounts, type TrackedToken } from '../../bridge/everyday';
import { useAccountSnapshot } from '../../bridge/hooks';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { TokenLogo } from '../../components/TokenLogo';
import { WarningCard } from '../../components/WarningCard';
import { shortAddress } from '../../lib/activityPresentation';
import { navigate } from '../../router';

/** The tokens tracked on the account's network: add by contract, hide, remove. */
export function TokensScreen() {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const balances = useSnapshotTokenBalances(s);
  const amounts = useTokenAmounts(balances.tokens);
  const [address, setAddress] = useState('');
  const [adding, setAdding] = useState(false);
  const [added, setAdded] = useState<string>();
  const [failure, setFailure] = useState<string>();
  const chainName = s?.chainName ?? 'this network';
  const shown = balances.tokens.filter((t) => !t.hidden);
  const hidden = balances.tokens.filter((t) => t.hidden);
  const add = () => {
    if (!s?.chainId || adding || !address.trim()) return;
    setAdding(true);
    setAdded(undefined);
    setFailure(undefined);
    everyday
      .addCustomToken({ chainId: s.chainId, rpcUrl: s.rpcUrl }, address.trim())
      .then((token) => {
        setAdded(`Added ${token.symbol} (${token.name})`);
        setAddress('');
      })
      .catch((error: Error) => setFailure(error.message || 'Could not add token'))
      .finally(() => setAdding(false));
  };
  return (
    <PageContainer id="tokens-screen">
      <PageHeader title="Tokens" back />
      <section class="tl-card tl-form">
        <strong>Add a token</strong>
        <p class="text-tl-mist tl-caption">Paste its contract address on {chainName}.</p>
        <Input label="Contract address" name="token-address" placeholder="0x…" mono value={address} onInput={setAddress} onSubmit={add} />
        <Button id="token-add" label={adding ? 'Reading contract…' : `Add on ${chainName}`} disabled={adding || !address.trim()} onPress={add} />
        <p class="text-tl-mist tl-caption">
          The wallet reads the name, symbol and decimals from the contract. Tokens that moved to or from your account are
          added automatically.
        </p>
      </section>
      {added ? <WarningCard severity="info" title={added} /> : null}
      {failure ? <WarningCard severity="warning" title="Could not add token" detail={failure} /> : null}
      <h2 class="tl-section-title">Tracked on {chainName}</h2>
      {shown.length === 0 ? (
        <p class="text-tl-mist tl-caption">
          {balances.status === 'loading' || balances.status === 'idle'
            ? 'Looking for tokens…'
            : hidden.length > 0
              ? 'No tokens shown. Tokens the wallet found are under Hidden tokens.'
              : 'No tokens tracked yet.'}
        </p>
      ) : (
        <div class="tl-card tl-list-card" id="tokens-list">
          {shown.map((token) => (
            <TokenRow token={token} amount={amounts[token.address]} />
          ))}
        </div>
      )}
      {hidden.length > 0 ? (
        <>
          <h2 class="tl-section-title">Hidden tokens</h2>
          <p class="text-tl-mist tl-caption" id="tokens-hidden-note">
            Tokens that arrived without you adding them stay hidden from Home and Send: anyone can send a token under any
            name. Show one only if you know where it came from.
          </p>
          <div class="tl-card tl-list-card" id="tokens-hidden-list">
            {hidden.map((token) => (
              <TokenRow token={token} amount={amounts[token.address]} />
            ))}
          </div>
        </>
      ) : null}
    </PageContainer>
  );
}

/** One tracked token with its badges, balance, Hide / Show and Remove. */
function TokenRow({ token, amount }: { token: TrackedToken; amount?: string }) {
  return (
    <div class="tl-list-row" data-token={token.address} data-hidden={token.hidden} data-impostor={token.impostor ? 'true' : undefined}>
      <button type="button" class="tl-account-row-main" onClick={() => navigate(`/token-detail?address=${token.address}`)}>
        <TokenLogo symbol={token.symbol} dimmed={token.hidden} impostor={token.impostor} />
        <span class="tl-row-text">
          <span class="tl-row-label tl-chain-text">{token.name || token.symbol}</span>
          <span class="tl-row-detail">
            <span class="tl-chain-text">{token.symbol}</span> · {shortAddress(token.address)}
          </span>
          <span class="tl-badges">
            {token.hidden ? <Badge label="Hidden" /> : null}
            {token.source === 'discovered' ? <Badge label="Discovered" /> : null}
          </span>
        </span>
      </button>
      <span class="tl-list-row-end">
        <span data-token-amount>{amount ?? '…'}</span>
        <span class="tl-row-actions">
          <button type="button" class="tl-small-button" onClick={() => void everyday.setTokenHidden(token.chainId, token.address, !token.hidden)}>
            {token.hidden ? 'Show' : 'Hide'}
          </button>
          <button type="button" class="tl-small-button tl-small-button-danger" onClick={() => void everyday.removeTrackedToken(token.chainId, token.address)}>
            Remove
          </button>
        </span>
      </span>
    </div>
  );
}
