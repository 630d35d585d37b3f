import { AlertTriangle } from 'lucide-preact';

import type { EverydaySnapshot } from '../../bridge/everyday';
import { useAccountSnapshot } from '../../bridge/hooks';
import { security } from '../../bridge/securityCommands';
import { useCoreValue } from '../../bridge/hooks';
import { ActivityIcon } from '../../components/ActivityRow';
import { IconTile } from '../../components/IconTile';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard, type Severity } from '../../components/WarningCard';
import { useUpdateCheck } from '../../lib/updateCheck';
import './settings.css';

const KNOWN_TYPES = new Set(['send', 'receive', 'bridge', 'swap', 'security']);

/** "/notifications": what needs attention for the active account, then its activity. */
export function NotificationsScreen() {
  const { snapshot } = useAccountSnapshot();
  const s = snapshot as EverydaySnapshot | undefined;
  const check = useUpdateCheck();
  const chainId = s?.chainId ?? s?.account.chainId;
  const rehearsal = useCoreValue(
    () => (chainId === undefined ? Promise.resolve(undefined) : security.getRehearsalState(chainId)),
    [chainId],
  );
  const items: { severity: Severity; title: string; detail: string }[] = [];
  if (s && s.status !== 'loading') {
    const deployed = s.account.deployed;
    const recoveryActive = s.account.security.recovery === 'active';
    if (!deployed) {
      items.push({ severity: 'info', title: 'Account not deployed', detail: 'Your counterfactual address activates on the first PQ action.' });
    }
    if (!recoveryActive) {
      items.push({ severity: 'review', title: 'Recovery not configured', detail: 'Back up your Taloxen Recovery Kit before moving significant funds.' });
    }
    if (check.state === 'ok' && check.result.updateAvailable) {
      items.push({
        severity: 'info',
        title: `Update available: Taloxen Wallet ${check.result.latest}`,
        detail: `Installed ${check.result.current}. Download the signed release from the downloads page.`,
      });
    }
    if (deployed && recoveryActive && !rehearsal.loading && !rehearsal.value?.lastRehearsalAt) {
      items.push({
        severity: 'review',
        title: 'Recovery Kit never rehearsed',
        detail: 'Run the recovery rehearsal once so you know the kit restores signing before you depend on it.',
      });
    }
    if (s.status !== 'live') {
      items.push({ severity: 'review', title: 'Network unreachable', detail: s.error || 'Showing last known state until the RPC responds.' });
    }
  }
  const activity = s?.status === 'live' ? s.activity ?? [] : [];
  return (
    <PageContainer id="notifications-screen">
      <PageHeader title="Notifications" back />
      <div class="tl-settings-stack">
        {items.map((item) => (
          <WarningCard key={item.title} severity={item.severity} title={item.title} detail={item.detail} />
        ))}
        {activity.length ? (
          <section class="tl-settings-group" id="notifications-activity">
            <h2 class="tl-text tl-text-label text-tl-mist">{`From activity (${activity.length})`}</h2>
            <div class="tl-settings-panel">
              {activity.map((entry) => (
                <div class="tl-srow" key={entry.id} data-notification-hash={entry.hash}>
                  {KNOWN_TYPES.has(entry.type) ? (
                    <ActivityIcon type={entry.type} size={36} />
                  ) : (
                    <IconTile tone="raised" size={36}>
                      <AlertTriangle size={16} />
                    </IconTile>
                  )}
                  <span class="tl-row-text">
                    <span class="tl-row-label">{entry.title}</span>
                    <span class="tl-row-detail">{`${entry.detail} · ${entry.timestamp}`}</span>
                  </span>
                </div>
              ))}
            </div>
          </section>
        ) : null}
        {s && !items.length && !activity.length ? (
          <p class="tl-row-detail">
            You're all caught up. Notifications appear here when transactions confirm or fail, and when your account
            needs attention. No activity is simulated.
          </p>
        ) : null}
      </div>
    </PageContainer>
  );
}
