import {
  AppWindow,
  Code2,
  Gauge,
  KeyRound,
  LifeBuoy,
  Network,
  RefreshCw,
  Settings as SettingsIcon,
  ShieldCheck,
  Smartphone,
  Waypoints,
} from 'lucide-preact';

import { useAccountSnapshot } from '../../bridge/hooks';
import type { SecuritySnapshot } from '../../bridge/securityCommands';
import { AccountAvatar } from '../../components/Account';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { PageContainer } from '../../components/Page';
import { SegmentedBar } from '../../components/SegmentedBar';
import { GroupRow, SettingsGroup } from '../../components/Settings';
import { Spinner } from '../../components/Spinner';
import { WarningCard } from '../../components/WarningCard';
import { tokens } from '../../theme/tokens';
import { navigate } from '../../router';
import {
  grouped,
  isHashLadder,
  isUnlocked,
  keyVersion,
  keyWord,
  lastRotationAt,
  useReadinessScore,
} from '../security/securityView';
import '../security/security.css';

/** The same three fixed segments for every score. */
const SCORE_SEGMENTS = [
  { value: 60, color: tokens.colors.mint, label: 'mint' },
  { value: 25, color: tokens.colors.violet, label: 'violet' },
  { value: 15, color: tokens.colors.accent, label: 'accent' },
];

/** The security tab: readiness, key, recovery, devices, network and more. */
export function SecurityTab() {
  const { snapshot } = useAccountSnapshot();
  const s = snapshot as SecuritySnapshot | undefined;
  const score = useReadinessScore(s);
  if (!s || s.status === 'loading') {
    return (
      <PageContainer withTabBar id="security-screen">
        <Header />
        <div class="tl-card tl-row-card" data-state="loading">
          <Spinner size={24} />
          <span class="text-tl-mist">Loading account…</span>
        </div>
      </PageContainer>
    );
  }
  const hashLadder = isHashLadder(s);
  const watchOnly = s.walletStatus === 'watch-only';
  const unlocked = isUnlocked(s);
  const taloxen = s.isTaloxenDevnet !== false;
  const kind = watchOnly ? 'watch-only' : hashLadder ? 'hash-based' : 'ML-DSA-65';
  const backedUp = s.account.security.recovery === 'active';
  const word = keyWord(s);
  let rotationDetail: string;
  if (!taloxen) rotationDetail = 'Unavailable';
  else if (s.pqRotateStatus === 'requesting') rotationDetail = `Rotating ${word} key`;
  else if (unlocked) {
    rotationDetail = `${hashLadder ? 'Hash-based' : 'ML-DSA'} key v${keyVersion(s)}`;
    if (hashLadder && s.hashLadderStatus?.signaturesLeft !== undefined) {
      rotationDetail += ` · ${grouped(s.hashLadderStatus.signaturesLeft)} signatures left`;
    }
  } else rotationDetail = `Unlock to manage ${word} key`;
  return (
    <PageContainer withTabBar id="security-screen">
      <Header />
      <div class="tl-card tl-row-card" id="security-account">
        <AccountAvatar kind={watchOnly ? 'watch' : hashLadder ? 'hash-ladder' : 'mldsa65'} />
        <div class="tl-col">
          <strong>{s.account.label}</strong>
          <span class="text-tl-mist" id="security-account-kind">
            {kind}
            {backedUp ? ' · backed up' : ''}
          </span>
        </div>
      </div>
      <section class="tl-card tl-score-panel" id="security-readiness">
        <div class="tl-score-head">
          <Gauge size={20} class="tl-text-accent" aria-hidden="true" />
          <strong>Quantum readiness</strong>
          <Badge label={s.account.security.mode} />
        </div>
        <p class="tl-score" id="security-score">
          {score ?? '…'}
          <small> / 100</small>
        </p>
        <SegmentedBar segments={SCORE_SEGMENTS} height={10} />
        <p class="tl-caption">
          The score comes from how your account checks each action, not from the address format.
        </p>
        <Button
          id="security-open-report"
          label="Open readiness report"
          variant="secondary"
          onPress={() => navigate('/readiness-report')}
        />
      </section>
      {s.status === 'fallback' ? (
        <WarningCard
          severity="warning"
          title="Network state unavailable"
          detail={s.error || 'The wallet is showing locally stored account metadata.'}
        />
      ) : null}
      {!unlocked && !watchOnly ? (
        <WarningCard
          severity="review"
          title="Wallet locked"
          detail="Unlock before exporting backups, rotating keys, or signing."
        />
      ) : null}
      {!watchOnly && !backedUp && lastRotationAt(s) ? (
        <WarningCard
          severity="review"
          title="Export a new Recovery Kit"
          detail={`The ${word} key was rotated. Kits exported before the rotation hold the replaced key and no longer control the account.`}
          onPress={() => navigate('/recovery')}
        />
      ) : null}
      <SettingsGroup title="Account key">
        <GroupRow
          icon={<ShieldCheck size={20} aria-hidden="true" />}
          label="Validation mode"
          detail={!taloxen ? 'Hybrid signature' : hashLadder ? 'Hash-based (THL-1) signature' : 'ML-DSA PQ signature'}
          onPress={() => navigate('/pq-details')}
        />
        <GroupRow
          icon={<LifeBuoy size={20} aria-hidden="true" />}
          label="Recovery"
          detail="Encrypted Recovery Kit"
          value={backedUp ? 'Active' : 'Missing'}
          onPress={() => navigate('/recovery')}
        />
        <GroupRow
          icon={<RefreshCw size={20} aria-hidden="true" />}
          label="Key rotation"
          detail={rotationDetail}
          onPress={() => navigate('/recovery')}
        />
        {!hashLadder ? (
          <GroupRow
            icon={<Smartphone size={20} aria-hidden="true" />}
            label="Device keys"
            detail="Scoped ML-DSA keys for other devices"
            onPress={() => navigate('/devices')}
          />
        ) : null}
      </SettingsGroup>
      <SettingsGroup title="Network">
        <GroupRow
          icon={<Network size={20} aria-hidden="true" />}
          label="Network verification"
          detail={`Chain ${s.chainId ?? s.account.chainId}, system contracts`}
          onPress={() => navigate('/network-verification')}
        />
        <GroupRow
          icon={<Waypoints size={20} aria-hidden="true" />}
          label="Bridge readiness"
          detail="Not available in the wallet yet"
          onPress={() => navigate('/bridge')}
        />
      </SettingsGroup>
      <SettingsGroup title="Apps">
        <GroupRow
          icon={<AppWindow size={20} aria-hidden="true" />}
          label="Connected apps"
          detail="0 active sessions"
          onPress={() => navigate('/(tabs)/apps')}
        />
        <GroupRow
          icon={<KeyRound size={20} aria-hidden="true" />}
          label="Approval risk"
          detail="No live approvals indexed"
          onPress={() => navigate('/(tabs)/apps')}
        />
      </SettingsGroup>
      <SettingsGroup title="More">
        <GroupRow
          icon={<Code2 size={20} aria-hidden="true" />}
          label="Developer mode"
          detail="Hidden by default"
          onPress={() => navigate('/developer-mode')}
        />
        <GroupRow
          icon={<SettingsIcon size={20} aria-hidden="true" />}
          label="Settings"
          detail="Network, security, reset wallet"
          onPress={() => navigate('/settings')}
        />
      </SettingsGroup>
    </PageContainer>
  );
}

function Header() {
  return (
    <header class="tl-page-header tl-col">
      <p class="tl-kicker">05 / Security</p>
      <h1 class="tl-text tl-text-page-title tl-display">Security</h1>
    </header>
  );
}
