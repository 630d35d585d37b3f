import { LockOpen } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { useAccountSnapshot } from '../../bridge/hooks';
import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { goBack, navigate } from '../../router';
import type { ScreenProps } from '../screenProps';
import {
  AcknowledgeBox,
  ChangeList,
  ChecksPassed,
  DetailRow,
  FeeChoices,
  Fold,
  ReviewHero,
  SectionLabel,
  type ChangeRow,
} from './SendPieces';
import { dapp } from '../../bridge/dapp';
import { sendCore, type FeeAnswer, type FeeChoice, type ReviewView } from './sendCommands';
import { accountFlags, type SendSnapshot } from './sendSnapshot';
import './send.css';

const HASH_LADDER_NO_REPLACEMENT_TEXT =
  'A pending transaction from this account cannot be replaced or cancelled: wait for it to confirm.';
const PARAMS = [
  'requestId',
  'target',
  'recipient',
  'valueWei',
  'data',
  'amount',
  'asset',
  'tokenAddress',
  'tokenSymbol',
  'tokenDecimals',
  'tokenUnits',
  'origin',
  'appName',
] as const;

const severityOf = (s: string) => (s === 'danger' ? 'critical' : s === 'warning' ? 'review' : 'info');

/**
 * `/transaction-review`: the core builds the review once the account is
 * known (simulation, code lookup, contacts, recent recipients, fees) and keeps
 * it; "Confirm" asks the core to sign that kept review, once. A dapp request
 * arrives with `requestId` and uses this same screen.
 */
export function TransactionReviewScreen({ params }: ScreenProps) {
  const handle = useAccountSnapshot();
  const s = handle.snapshot as SendSnapshot | undefined;
  const { unlocked, watchOnly } = accountFlags(s);
  const requestId = params.get('requestId') ?? undefined;
  const paramKey = PARAMS.map((p) => `${p}=${params.get(p) ?? ''}`).join('&');

  const [view, setView] = useState<ReviewView>();
  const [openError, setOpenError] = useState<string>();
  const [fee, setFee] = useState<FeeChoice>('normal');
  const [gwei, setGwei] = useState('');
  const [feeAnswer, setFeeAnswer] = useState<FeeAnswer>();
  const [acknowledged, setAcknowledged] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<{ pending: boolean; message: string }>();
  const [closed, setClosed] = useState<string>();
  const [app, setApp] = useState<string>();
  const confirming = useRef(false);
  // A dapp request still open when the screen goes (back, another route) is rejected.
  const settled = useRef(false);
  useEffect(() => {
    settled.current = false;
    return () => {
      if (requestId && !settled.current) void dapp.reject(requestId).catch(() => {});
    };
  }, [requestId]);

  // The review is built once the snapshot has its account; again when the parameters change.
  const loaded = !!s && s.status !== 'loading';
  useEffect(() => {
    if (!loaded) return;
    const id = handle.id();
    if (id === undefined) return;
    let live = true;
    let reviewId: string | undefined;
    setView(undefined);
    setOpenError(undefined);
    setAcknowledged(false);
    const args: Record<string, string | number | undefined> = { snapshotId: id };
    for (const p of PARAMS) args[p] = params.get(p) ?? undefined;
    // A dapp request is reviewed from the transaction the core stored with it;
    // the route names only the request.
    const opened = requestId
      ? dapp.openTransactionReview<ReviewView & { request: { appName: string } }>(requestId, String(id)).then((answer) => {
          if (!answer.open) {
            settled.current = true;
            throw Object.assign(new Error(answer.message), { closed: true });
          }
          if (live) setApp(answer.request.appName);
          return answer as ReviewView;
        })
      : sendCore.openReview(args);
    opened.then(
      (answer) => {
        reviewId = answer.reviewId;
        if (!live) {
          void sendCore.closeReview(answer.reviewId).catch(() => {});
          return;
        }
        setView(answer);
        setFeeAnswer(answer.fee);
      },
      (e: Error & { closed?: boolean }) => {
        if (!live) return;
        if (e.closed) setClosed(e.message);
        else setOpenError(e.message || 'Simulation unavailable');
      },
    );
    return () => {
      live = false;
      if (reviewId) void sendCore.closeReview(reviewId).catch(() => {});
    };
  }, [loaded, paramKey]);

  useEffect(() => {
    if (!view) return;
    let live = true;
    sendCore.reviewFee(view.reviewId, fee, gwei).then((a) => live && setFeeAnswer(a), () => {});
    return () => {
      live = false;
    };
  }, [view?.reviewId, fee, gwei]);

  const simulating = !view && !openError;
  const review = view?.review;
  const token = view?.token ?? null;
  const symbol = s?.nativeCurrencySymbol ?? 'TLX';
  const hashLadder = s?.keyType === 'hash-ladder';
  const callData = !!view && view.data !== '0x';
  const invalid = view?.invalid ?? false;
  const value = BigInt(view?.valueWei ?? '0');
  const large = !!token || !callData || value > 0n;
  const headline = view ? (large ? view.amountLabel : review?.action ?? '') : '…';
  const lines: string[] = [];
  if (view) {
    if (large && callData && !token) lines.push(review?.action ?? '');
    else if (view.recipientShort) lines.push(`To ${view.recipientShort}`);
    if (!large && review?.call) lines.push(review.call.summary);
  }
  const recipientType =
    view?.targetHasCode === null || !view
      ? 'Checking'
      : view.targetHasCode
        ? token
          ? 'Token contract'
          : review?.unknownContract
            ? 'Unknown contract'
            : 'Known contract'
        : 'Wallet address';

  const rows: ChangeRow[] = [];
  for (const change of review?.balanceChanges ?? []) {
    if (change.kind === 'fee') continue;
    const native = change.kind === 'value';
    rows.push({ caption: 'You send', label: change.label, out: true, symbol: change.asset, native });
    rows.push({
      caption: change.kind === 'value' && callData ? 'Contract gets' : 'They get',
      label: change.label.replace(/^[-\u2212]/, '+'),
      out: false,
      symbol: change.asset,
      native,
    });
  }
  const feeText = feeAnswer?.feeText ?? `${symbol} gas`;
  const reverts = view?.reverts ?? false;
  const apiFails = !!view?.walletApi && view.walletApi.success === false && !reverts;
  const allClear =
    !!view && !simulating && review?.simulation.state === 'ok' && review.warnings.length === 0 && !view.insufficient && !invalid;
  const needsAck = (view?.needsAcknowledgement ?? false) && !reverts;
  const requesting = s?.pqTxStatus === 'requesting' || busy;
  const customBad = !hashLadder && fee === 'custom' && feeAnswer?.customValid === false;
  const blocked =
    !view || invalid || simulating || reverts || view.insufficient || !unlocked || watchOnly ||
    (needsAck && !acknowledged) || customBad || requesting;

  const confirm = async () => {
    if (!view || blocked || confirming.current) return;
    confirming.current = true;
    setBusy(true);
    setFailure(undefined);
    try {
      if (requestId) {
        const id = handle.id();
        const answer = await dapp.confirmTransactionReview({
          requestId,
          reviewId: view.reviewId,
          snapshotId: String(id ?? ''),
          fee,
          customGwei: gwei,
          acknowledged,
        });
        if (answer.outcome === 'refused') {
          settled.current = true;
          setFailure({ pending: false, message: answer.message ?? 'This request is no longer open.' });
          return;
        }
        settled.current = true;
        goBack('/home');
        return;
      }
      await sendCore.confirmReview({ reviewId: view.reviewId, fee, customGwei: gwei, acknowledged });
      navigate('/(tabs)/activity', { replace: true });
    } catch (e) {
      const message = (e as Error).message || 'Transaction failed.';
      setFailure({ pending: /^A transaction at nonce \d+ is still pending/.test(message), message });
    } finally {
      confirming.current = false;
      setBusy(false);
    }
  };

  const nonce = s?.pqAccount?.nativeTransactionNonce ?? s?.pqAccount?.nonce ?? '—';
  const calldataText = !view || view.data === '0x' ? 'none' : `${view.data.slice(0, 18)}… (${(view.data.length - 2) / 2} bytes)`;
  const approval = review?.approval;
  const network = s?.chainName ?? 'Taloxen';

  return (
    <PageContainer
      id="review-screen"
      footer={
        <div class="tl-button-stack">
          {unlocked || watchOnly ? (
            <Button
              id="review-confirm"
              label={requesting ? 'Signing…' : simulating ? 'Simulating…' : requestId ? 'Confirm' : 'Confirm and send'}
              disabled={blocked}
              onPress={() => void confirm()}
            />
          ) : (
            <Button id="review-unlock" label="Unlock" icon={<LockOpen size={18} />} onPress={() => navigate('/unlock')} />
          )}
          <Button
            id="review-cancel"
            label={requestId ? 'Reject' : 'Cancel'}
            variant="tertiary"
            onPress={() => goBack(requestId ? '/home' : '/send')}
          />
        </div>
      }
    >
      <PageHeader title="Review" back />
      {closed ? (
        <p id="review-request-closed" class="tl-card tl-review-banner">
          <strong>No transaction request</strong> {closed}
        </p>
      ) : null}
      {requestId ? (
        <p class="tl-card tl-review-banner">
          <strong>{(app ?? params.get('appName')) || params.get('origin') || 'An app'}</strong> asks{' '}
          {s?.account?.label || 'your account'} to sign this on {network}.
        </p>
      ) : null}
      <ReviewHero
        symbol={token?.symbol ?? symbol}
        native={!token}
        headline={headline}
        large={large}
        lines={lines}
        badge={requestId ? 'App request' : s?.account?.security?.mode ?? ''}
      />

      <SectionLabel label="What will change" />
      {rows.length > 0 ? (
        <ChangeList rows={rows} feeText={feeText} />
      ) : (
        <div class="tl-card">
          <p class="tl-detail-sub">
            {approval
              ? 'No coins move now. This gives a contract permission to spend a token.'
              : 'No coins leave your account except the fee.'}
          </p>
          {approval ? (
            <DetailRow label="Approval" value={approval.unlimited ? 'Unlimited' : approval.amountWei} color={approval.unlimited ? 'warn' : undefined} />
          ) : null}
          <DetailRow label="Network fee, at most" value={feeText} id="review-fee-at-most" />
        </div>
      )}

      <SectionLabel label="Details" />
      <div class="tl-card" id="review-details">
        <DetailRow
          label="To"
          detail={recipientType}
          value={view?.recipientShort ?? (view ? 'Missing' : '…')}
          color={view && !view.recipientShort ? 'crit' : undefined}
          mono
        />
        {token ? <DetailRow label="Token contract" value={view?.targetShort ?? '—'} mono /> : null}
        <DetailRow label="From" value={s?.account?.label || 'Taloxen Account'} />
        <DetailRow label="Network" value={network} />
        {requestId ? <DetailRow label="Requesting app" value={(app ?? params.get('appName')) || params.get('origin') || '—'} /> : null}
        {review?.call ? <DetailRow label="Contract call" value={`${review.call.name}: ${review.call.summary}`} /> : null}
        {approval && rows.length > 0 ? <DetailRow label="Approvals" value={approval.unlimited ? 'Unlimited' : approval.amountWei} /> : null}
        <DetailRow
          label="Simulation"
          value={simulating ? 'Simulating…' : review?.simulation.label ?? '—'}
          color={review?.simulation.state === 'ok' ? 'mint' : review?.simulation.state === 'reverts' ? 'crit' : undefined}
        />
      </div>

      <SectionLabel label="Checks" />
      {openError ? <WarningCard severity="review" title="Simulation unavailable" detail={openError} /> : null}
      {allClear ? <ChecksPassed /> : null}
      {review?.warnings.map((w) => (
        <WarningCard severity={w.severity} title={w.title} detail={w.detail} />
      ))}
      {apiFails ? (
        <WarningCard
          severity="critical"
          title="The Taloxen simulation says this would fail"
          detail={view?.walletApi?.revert || 'The transaction reverted when simulated against the latest block.'}
        />
      ) : null}
      {view?.walletApi?.risk?.map((r) => (
        <WarningCard severity={severityOf(r.severity)} title={r.title} detail={r.detail} />
      ))}
      {needsAck ? <AcknowledgeBox checked={acknowledged} onChange={setAcknowledged} /> : null}
      {invalid ? (
        <WarningCard
          severity="critical"
          title="Missing transaction details"
          detail="Return to Send and enter a valid recipient and amount before reviewing."
        />
      ) : null}
      {view?.insufficient ? <WarningCard severity="warning" title="Insufficient funds" detail={view.insufficientDetail} /> : null}
      {watchOnly ? (
        <WarningCard severity="review" title="Watch-only account" detail="This account cannot sign. Switch to a key-backed account." />
      ) : !unlocked && s ? (
        <WarningCard severity="review" title="Unlock required" detail="Unlock Taloxen Wallet before signing this PQ transaction." />
      ) : null}
      {failure || s?.pqTxStatus === 'error' ? (
        <WarningCard
          severity="review"
          title={failure?.pending ? 'Earlier transaction still pending' : 'PQ transaction failed'}
          detail={failure?.message || s?.pqTxError || 'Fund and deploy the Taloxen Account before confirming.'}
        />
      ) : null}
      {review ? <p class="tl-detail-sub tl-review-disclaimer">{review.disclaimer}</p> : null}

      {hashLadder ? (
        <>
          <WarningCard
            severity="review"
            title="Hash-based account: one fee, no replacement"
            detail={`The wallet sets one fee with headroom for this transaction. ${HASH_LADDER_NO_REPLACEMENT_TEXT}`}
          />
          <div class="tl-card">
            <DetailRow label="Network fee" value={feeText} id="review-ladder-fee" />
            <DetailRow label="Signatures left" value={view?.signaturesLeft ?? '—'} id="review-signatures-left" />
          </div>
        </>
      ) : (
        <>
          <SectionLabel label="Network fee" />
          <FeeChoices
            choice={fee}
            subtitles={{
              slow: view?.feeOptions?.find((o) => o.level === 'slow')?.subtitle ?? '…',
              normal: view?.feeOptions?.find((o) => o.level === 'normal')?.subtitle ?? '…',
              fast: view?.feeOptions?.find((o) => o.level === 'fast')?.subtitle ?? '…',
            }}
            onChoose={setFee}
          />
          {fee === 'custom' ? (
            <Input label="Max fee per gas (gwei)" name="custom-gwei" value={gwei} placeholder="e.g. 2" onInput={setGwei} />
          ) : null}
          <p class="tl-detail-sub">You never pay more than the cap. The network charges its base fee plus the tip.</p>
        </>
      )}

      <Fold title="Technical details" id="review-technical">
        <DetailRow label="Signature" value={hashLadder ? 'THL-1 hash-based signature' : 'ML-DSA PQ signature'} />
        <DetailRow label="Recipient type" value={recipientType} />
        <DetailRow label="Account nonce" value={String(nonce)} />
        <DetailRow label="Requesting app" value={requestId ? (app ?? params.get('appName')) || params.get('origin') || '—' : '—'} />
        <DetailRow label="Contract call" value={review?.call ? `${review.call.name}: ${review.call.summary}` : 'None'} />
        <DetailRow label="Approvals" value={approval ? (approval.unlimited ? 'Unlimited' : approval.amountWei) : 'None'} />
        <DetailRow label="Balance change" value={review?.balanceChanges.map((c) => c.label).join(', ') || '—'} />
        <DetailRow label="Account" value={s?.accountReady ? s.activeAddress : 'Loading'} mono />
        <DetailRow label="Target" value={view?.target ?? '—'} mono />
        <DetailRow label="Value (wei)" value={view?.valueWei ?? '—'} mono />
        <DetailRow label="Calldata" value={calldataText} mono />
        <DetailRow label="Deployment" value={s?.deploymentLabel ?? '—'} />
        <DetailRow label="Gas estimate" value={view?.gasEstimate ?? '—'} />
        <DetailRow label="Gas price" value={view?.simulation?.gasPriceWei ? `${view.simulation.gasPriceWei} wei` : '—'} />
        <DetailRow label="Fee caps" value={feeAnswer?.feeCaps ?? '—'} />
        <DetailRow label="Total out" value={view?.totalOutLabel ?? '—'} />
        <DetailRow
          label="Precompile"
          value={hashLadder ? 'none (THL-1 verified by consensus)' : s?.account ? '0x0000…5400' : 'n/a'}
        />
      </Fold>
      <p class="tl-detail-sub tl-review-footer" id="review-signed-with">
        {hashLadder ? 'Signed with a hash-based THL-1 key' : 'Signed with a quantum-safe ML-DSA-65 key'} on {network}
      </p>
    </PageContainer>
  );
}
