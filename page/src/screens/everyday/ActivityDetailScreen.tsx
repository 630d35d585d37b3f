import { ExternalLink } from 'lucide-preact';

import { everyday, everydaySnapshot } from '../../bridge/everyday';
import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { ActivityIcon } from '../../components/ActivityRow';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import '../../components/everyday.css';
import { PageContainer, PageHeader } from '../../components/Page';
import { Spinner } from '../../components/Spinner';
import { WarningCard } from '../../components/WarningCard';
import { openExternalUrl } from '../../lib/actions';
import { activityAmount, fullTime, secondaryBadge, shortAddress, statusBadge } from '../../lib/activityPresentation';
import { tokens } from '../../theme/tokens';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

function Row({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <div class="tl-detail-row" data-row={label}>
      <span>{label}</span>
      <span class="tl-mono-small" title={title}>
        {value}
      </span>
    </div>
  );
}

/** One feed entry in full, with its explorer link. */
export function ActivityDetailScreen({ params }: ScreenProps) {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const id = params.get('id') ?? '';
  const entry = s?.activity.find((e) => e.id === id);
  const chainId = entry?.chainId ?? s?.chainId;
  const builtUrl = useCoreValue(
    () =>
      entry?.hash && !entry.explorerUrl && chainId !== undefined
        ? everyday.explorerTxUrl(entry.hash, chainId)
        : Promise.resolve(undefined),
    [entry?.hash, entry?.explorerUrl, chainId],
  ).value;
  if (!s || (s.status === 'loading' && !entry && s.activity.length === 0)) {
    return (
      <PageContainer id="activity-detail-screen">
        <PageHeader title="Activity" back />
        <div class="tl-card tl-row-card">
          <Spinner size={24} />
          <span class="text-tl-mist">Loading activity…</span>
        </div>
      </PageContainer>
    );
  }
  if (!entry) {
    return (
      <PageContainer id="activity-detail-screen">
        <PageHeader title="Activity" back />
        <WarningCard
          severity="info"
          title="Activity not found"
          detail="This entry isn't in the local or indexed activity feed. Open it from the Activity tab to see live details."
        />
        <Button label="Go to Activity" onPress={() => navigate('/activity', { replace: true })} />
      </PageContainer>
    );
  }
  const amount = activityAmount(entry);
  const status = statusBadge(entry.status);
  const own = secondaryBadge(entry);
  // The wallet sent the same signed transaction again after the node lost it;
  // the label stays once the indexer's badge replaces the wallet's.
  const rebroadcast = own !== 'Rebroadcast' && (entry.labels ?? []).includes('Rebroadcast');
  const explorer = entry.explorerUrl ?? builtUrl;
  return (
    <PageContainer id="activity-detail-screen">
      <PageHeader title="Activity" back />
      <section class="tl-hero" id="activity-detail-header" data-status={entry.status}>
        <ActivityIcon type={entry.type} size={48} />
        <strong class="tl-text tl-text-title" id="activity-detail-title">
          {entry.title}
        </strong>
        {amount ? (
          <p class={`tl-hero-amount tl-amount-${amount.colour}`} id="activity-detail-amount">
            {amount.text}
          </p>
        ) : null}
        <span class="text-tl-mist">{fullTime(entry)}</span>
        <span class="tl-badges">
          {status ? <Badge label={status.label} color={tokens.badgeColors[status.tone]} /> : null}
          {own ? <Badge label={own} /> : null}
          {rebroadcast ? <Badge label="Rebroadcast" /> : null}
        </span>
      </section>
      <section class="tl-card tl-detail-rows">
        <Row label="From" value={entry.from ? shortAddress(entry.from) : 'Taloxen Account'} title={entry.from} />
        <Row label="To" value={entry.to ? shortAddress(entry.to) : 'Taloxen Account'} title={entry.to} />
        <Row label="Asset" value={entry.amountLabel ?? entry.detail} />
        <Row label="Network fee" value={entry.fee ?? (entry.hash ? 'TLX gas' : '—')} />
        <Row label="Security" value={entry.security ?? entry.badge ?? 'Account validation'} />
        <Row label="Hash" value={entry.displayHash ?? (entry.hash ? shortAddress(entry.hash) : '—')} title={entry.hash} />
      </section>
      {entry.type === 'security' ? (
        <WarningCard severity="info" title="Account update" detail="This event changed your account settings. Nothing left your wallet." />
      ) : null}
      {entry.hash && explorer ? (
        <Button
          id="activity-explorer"
          label="View on explorer"
          variant="secondary"
          icon={<ExternalLink size={18} />}
          onPress={() => void openExternalUrl(explorer)}
        />
      ) : null}
    </PageContainer>
  );
}
