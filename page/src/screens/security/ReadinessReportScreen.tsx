import { Download, LifeBuoy } from 'lucide-preact';

import { useAccountSnapshot } from '../../bridge/hooks';
import { security, type SecuritySnapshot } from '../../bridge/securityCommands';
import { showAlert } from '../../components/Alert';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { SegmentedBar, SegmentLegend } from '../../components/SegmentedBar';
import { GroupRow, SettingsGroup } from '../../components/Settings';
import { tokens } from '../../theme/tokens';
import { navigate } from '../../router';
import { KeyValue, LoadingPage } from './KeyValue';
import { isHashLadder, useReadinessScore, useSignaturesLeft } from './securityView';
import './security.css';

/**
 * Shares the readiness report of the account. On the desktop sharing is the
 * save dialog; a cancelled dialog is no failure.
 */
export async function shareReadinessReport(account: SecuritySnapshot['account']) {
  try {
    await security.exportReadinessReport(account);
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    showAlert('Share unavailable', message || 'The system share sheet could not be opened.');
  }
}

/** "/readiness-report": the score, its boundaries and what to do next. */
export function ReadinessReportScreen() {
  const { snapshot } = useAccountSnapshot();
  const s = snapshot as SecuritySnapshot | undefined;
  const score = useReadinessScore(s);
  const signaturesLeft = useSignaturesLeft(s);
  if (!s) {
    return <LoadingPage id="readiness-report-screen" title="Readiness Report" />;
  }
  const hashLadder = isHashLadder(s);
  const covered = score ?? 0;
  const segments = [
    { value: covered, color: tokens.colors.mint, label: 'PQ coverage' },
    { value: 100 - covered, color: tokens.colors.warningStrong, label: 'Needs attention' },
  ];
  return (
    <PageContainer id="readiness-report-screen">
      <PageHeader title="Readiness Report" back />
      <section class="tl-card tl-score-panel">
        <div class="tl-score-head">
          <strong>Current state</strong>
          <Badge label={s.account.security.mode} />
        </div>
        <p class="tl-score" id="report-score">{`${score ?? '…'}/100`}</p>
        <SegmentedBar segments={segments} />
        <SegmentLegend segments={segments} />
      </section>
      <h2 class="tl-section-title">Boundaries</h2>
      <section class="tl-card">
        <KeyValue
          label="Validation"
          detail={`Active on ${s.chainName}`}
          value={hashLadder ? 'THL-1 hash-based signature' : 'ML-DSA PQ signature'}
        />
        {hashLadder ? (
          <>
            <KeyValue label="Key type" value="Hash-based (THL-1)" />
            <KeyValue label="Signatures left" value={signaturesLeft} />
          </>
        ) : null}
        <KeyValue label="Recovery" value="Encrypted Recovery Kit" />
        <KeyValue label="Network" value={s.chainName} />
        <KeyValue
          label="External dependencies"
          detail="Default Taloxen Accounts require PQ authorization"
          value="No ECDSA account control in wallet runtime"
        />
      </section>
      <SettingsGroup title="Recommended actions">
        <GroupRow
          icon={<LifeBuoy size={20} aria-hidden="true" />}
          label="Export Recovery Kit"
          detail="Create an encrypted backup before storing significant TLX"
          onPress={() => navigate('/recovery')}
        />
      </SettingsGroup>
      <Button
        id="report-export"
        label="Export report"
        variant="secondary"
        icon={<Download size={18} />}
        onPress={() => void shareReadinessReport(s.account)}
      />
    </PageContainer>
  );
}
