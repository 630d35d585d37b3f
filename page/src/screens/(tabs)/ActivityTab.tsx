import { RefreshCw } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';

import { everydaySnapshot } from '../../bridge/everyday';
import { useAccountSnapshot } from '../../bridge/hooks';
import { ActivityRow, DayHeading, FilterChip, PendingActivityCard } from '../../components/ActivityRow';
import '../../components/everyday.css';
import { PageContainer, PageHeader } from '../../components/Page';
import { Spinner } from '../../components/Spinner';
import { WarningCard } from '../../components/WarningCard';
import { ACTIVITY_FILTERS, filterActivity, groupByDay, type ActivityFilter } from '../../lib/activityPresentation';
import { navigate } from '../../router';

// Rows drawn at first; more are added as the user scrolls to the end.
const PAGE = 60;

/** The account's merged activity feed: pending entries first, then the rest by day. */
export function ActivityTab() {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const [filter, setFilter] = useState<ActivityFilter>('all');
  const [refreshing, setRefreshing] = useState<'started' | 'seen-loading'>();
  const [limit, setLimit] = useState(PAGE);
  // A refresh ends once a load has been seen to start and end, or after 15 s.
  useEffect(() => {
    if (!refreshing) return;
    if (s?.status === 'loading' && refreshing === 'started') setRefreshing('seen-loading');
    else if (s?.status !== 'loading' && refreshing === 'seen-loading') setRefreshing(undefined);
  }, [s?.status, refreshing]);
  useEffect(() => {
    if (!refreshing) return;
    const timer = setTimeout(() => setRefreshing(undefined), 15_000);
    return () => clearTimeout(timer);
  }, [refreshing !== undefined]);

  const entries = filterActivity(s?.activity ?? [], filter);
  const pending = entries.filter((e) => e.status === 'pending');
  const settled = entries.filter((e) => e.status !== 'pending');
  const groups = groupByDay(settled.slice(0, limit), new Date());
  const empty = ACTIVITY_FILTERS.find((f) => f.id === filter)!.empty;
  const open = (id: string) => navigate(`/activity-detail?id=${encodeURIComponent(id)}`);
  return (
    <PageContainer withTabBar id="activity-screen">
      <PageHeader
        title="Activity"
        trailing={
          <button
            type="button"
            class="tl-icon-button"
            aria-label="Refresh"
            title="Refresh"
            disabled={refreshing !== undefined}
            onClick={() => {
              setRefreshing('started');
              void handle.run('refresh').catch(() => setRefreshing(undefined));
            }}
          >
            {refreshing ? <Spinner size={18} /> : <RefreshCw size={18} />}
          </button>
        }
      />
      <div class="tl-chips" role="toolbar" aria-label="Filter">
        {ACTIVITY_FILTERS.map((f) => (
          <FilterChip label={f.label} active={filter === f.id} onPress={() => setFilter(f.id)} />
        ))}
      </div>
      {s?.status === 'fallback' ? (
        <WarningCard
          severity="warning"
          title="Couldn't load activity"
          detail={s.error || 'Check your network, then pull down to refresh.'}
        />
      ) : null}
      {pending.map((entry) => (
        <PendingActivityCard entry={entry} onPress={() => open(entry.id)} />
      ))}
      {groups.map((group) => (
        <section class="tl-activity-group" data-day={group.key}>
          <DayHeading label={group.label} />
          <div class="tl-card tl-list-card">
            {group.entries.map((entry) => (
              <ActivityRow entry={entry} onPress={() => open(entry.id)} />
            ))}
          </div>
        </section>
      ))}
      {settled.length > limit ? (
        <button type="button" class="tl-link-button" onClick={() => setLimit((n) => n + PAGE)}>
          Show more
        </button>
      ) : null}
      {entries.length === 0 && (!s || s.status === 'loading') ? (
        <div class="tl-card tl-row-card">
          <Spinner size={24} />
          <span class="text-tl-mist">Loading activity…</span>
        </div>
      ) : null}
      {entries.length === 0 && s && s.status === 'live' ? <p class="text-tl-mist tl-caption" id="activity-empty">{empty}</p> : null}
    </PageContainer>
  );
}
