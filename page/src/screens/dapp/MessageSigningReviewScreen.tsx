import { PenLine } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { dapp, type SigningReview } from '../../bridge/dapp';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { FullAddress } from '../../components/FullAddress';
import { OriginCard } from '../../components/OriginCard';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { useDappRequestScreen } from '../../lib/useDappRequestScreen';
import { goBack, navigate } from '../../router';
import { tokens } from '../../theme/tokens';
import type { ScreenProps } from '../screenProps';

const APPS = '/(tabs)/apps';

/** The text of a typed-data value: "—" when absent, strings unchanged, anything else as compact JSON. */
export function valueText(value: unknown): string {
  if (value === undefined || value === null) return '—';
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

function cut(text: string, length: number): string {
  return text.length > length ? `${text.slice(0, length)}…` : text;
}

function leave() {
  goBack(APPS);
}

/** The review of one signature request, read from the core by its id. */
export function MessageSigningReviewScreen({ params }: ScreenProps) {
  const requestId = params.get('requestId') ?? '';
  const { view: review, load, settledHere } = useDappRequestScreen<SigningReview>(requestId, dapp.signingReview);
  const [signing, setSigning] = useState(false);
  const [signError, setSignError] = useState<string>();
  const [showRaw, setShowRaw] = useState(false);

  const reject = () => {
    settledHere.current = true;
    void dapp.reject(requestId).catch(() => {});
    leave();
  };

  if (!review) return <PageContainer id="message-signing-review">{null}</PageContainer>;

  if (!review.open || !review.request || !review.decoded) {
    return (
      <PageContainer id="message-signing-review">
        <PageHeader title="Sign" back onBack={leave} />
        <WarningCard
          severity="info"
          title="No signature request"
          detail="This request is no longer open. This screen opens when a connected app asks for a signature. The request has already been answered or expired."
        />
        <div class="tl-button-stack">
          <Button label="Open Apps" variant="secondary" onPress={() => navigate(APPS, { replace: true })} />
        </div>
      </PageContainer>
    );
  }

  const { request, decoded } = review;
  const blocking = review.blocking ?? [];
  const critical = review.critical ?? false;
  const typed = decoded.typedData;
  const domainName = typed && typeof typed.domain.name === 'string' ? typed.domain.name : undefined;
  const domainChain = typed?.domain.chainId;
  const verifyingContract =
    typed && typeof typed.domain.verifyingContract === 'string' ? typed.domain.verifyingContract : undefined;
  const messageRecord =
    typed && typed.message && typeof typed.message === 'object' && !Array.isArray(typed.message)
      ? (typed.message as Record<string, unknown>)
      : undefined;

  const sign = async () => {
    setSigning(true);
    setSignError(undefined);
    try {
      const approval = await dapp.approveSignature(request.id);
      if (approval.outcome === 'signed') {
        settledHere.current = true;
        leave();
        return;
      }
      if (approval.outcome === 'locked') {
        settledHere.current = true;
        navigate('/unlock', { replace: true });
        return;
      }
      setSignError(approval.message || 'Signing failed.');
      load();
    } catch (e) {
      setSignError((e as Error).message || 'Signing failed.');
    }
    setSigning(false);
  };

  return (
    <PageContainer
      id="message-signing-review"
      footer={
        <div class="tl-button-stack">
          <Button
            id="sign-button"
            label={signing ? 'Signing…' : critical ? 'Sign anyway' : 'Sign'}
            variant={critical ? 'danger' : 'primary'}
            disabled={signing || blocking.length > 0}
            onPress={() => void sign()}
          />
          <Button id="reject-button" label="Reject" variant="secondary" onPress={reject} />
        </div>
      }
    >
      <PageHeader
        title={review.typedDataFamily ? 'Sign typed data' : 'Sign message'}
        back
        onBack={reject}
        icon={<PenLine size={20} />}
      />
      <div class="tl-review-stack">
        <div class="tl-card">
          <OriginCard
            name={request.meta.name}
            origin={request.meta.origin}
            iconUrl={request.meta.iconUrl}
            source={request.meta.source}
          />
          <div class="tl-badge-row">
            <Badge label={request.method} />
            <Badge label="ML-DSA-65 proof" color={tokens.colors.accent} />
          </div>
        </div>
        {blocking.map((card) => (
          <WarningCard key={card.title} severity={card.severity} title={card.title} detail={card.detail} />
        ))}
        {decoded.warnings.map((warning) => (
          <WarningCard
            key={`w-${warning.title}`}
            severity={warning.severity}
            title={warning.title}
            detail={warning.detail}
          />
        ))}
        <div class="tl-card" id="message-card">
          <p class="tl-card-title">Message</p>
          {typed ? (
            <>
              <div class="tl-badge-row">
                <Badge
                  label={`primaryType: ${typed.primaryType ?? '—'}`}
                  color={critical ? tokens.colors.warn : tokens.colors.mint}
                />
                {domainName ? <Badge label={`domain: ${domainName}`} /> : null}
                {domainChain !== undefined ? (
                  <Badge label={`chain ${valueText(domainChain)}`} />
                ) : null}
              </div>
              {verifyingContract ? (
                <div class="tl-kv">
                  <span class="tl-kv-label">Verifying contract</span>
                  <span class="tl-kv-value tl-mono">{verifyingContract}</span>
                </div>
              ) : null}
              {messageRecord ? (
                Object.entries(messageRecord).map(([name, value]) => (
                  <div class="tl-kv" key={name}>
                    <span class="tl-kv-label">{name}</span>
                    <span class="tl-kv-value">{cut(valueText(value), 160)}</span>
                  </div>
                ))
              ) : (
                <pre class="tl-message-text tl-mono">{valueText(typed.message)}</pre>
              )}
            </>
          ) : (
            <pre
              id="message-text"
              class={`tl-message-text${decoded.kind === 'hex' ? ' tl-mono' : ''}`}
            >
              {decoded.display || '—'}
            </pre>
          )}
          <button type="button" class="tl-link-button" onClick={() => setShowRaw(!showRaw)}>
            {showRaw ? 'Hide raw payload' : 'Show raw payload'}
          </button>
          {showRaw ? <pre class="tl-message-raw tl-mono">{typed ? typed.prettyJson : decoded.raw}</pre> : null}
        </div>
        <div class="tl-card">
          <p class="tl-card-title">Signing with</p>
          <div class="tl-kv">
            <span class="tl-kv-label">Account</span>
            <span class="tl-kv-value">{review.accountLabel ?? 'Taloxen Account'}</span>
          </div>
          <FullAddress address={request.account} />
          <div class="tl-kv">
            <span class="tl-kv-label">Network</span>
            <span class="tl-kv-value">{review.chainName}</span>
          </div>
          <div class="tl-kv">
            <span class="tl-kv-label">Result</span>
            <span class="tl-kv-value">
              A Taloxen message proof: keccak-256 of the message, signed by your ML-DSA-65 key. Not an ECDSA
              signature.
            </span>
          </div>
        </div>
        {signError ? <WarningCard severity="warning" title="Could not sign" detail={signError} /> : null}
      </div>
    </PageContainer>
  );
}
