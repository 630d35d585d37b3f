import { Download } from 'lucide-preact';

import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { security, type SecuritySnapshot } from '../../bridge/securityCommands';
import { settings } from '../../bridge/settingsCommands';
import { showAlert } from '../../components/Alert';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { Collapsible, Row } from '../../components/SettingsRows';
import { WarningCard } from '../../components/WarningCard';
import './settings.css';

/** First 8 and last 4 characters joined by "…"; "Not recorded" without a value. */
function short(value: unknown): string {
  if (typeof value !== 'string' || !value) return 'Not recorded';
  return value.length <= 12 ? value : `${value.slice(0, 8)}…${value.slice(-4)}`;
}

type Receipt = { transactionHash?: string; status?: string } | undefined;

/** "/developer-mode": raw account details and the debug export. */
export function DeveloperModeScreen() {
  const { snapshot } = useAccountSnapshot();
  const overview = useCoreValue(() => settings.overview(), [], { reloadOnWalletChange: true });
  const s = snapshot as (SecuritySnapshot & { pqTxReceipt?: Receipt; deployReceipt?: Receipt }) | undefined;
  const o = overview.value;
  const live = s?.status === 'live';
  const profile = s?.pqProfile ?? s?.walletPreview;
  const latestReceipt: Receipt = (s?.pqTxReceipt as Receipt) ?? s?.pqRotateReceipt ?? (s?.deployReceipt as Receipt);
  const factory = o?.systemAddresses.find((a) => a.label === 'TaloxenAccountFactory')?.address;
  const precompile = o?.systemAddresses.find((a) => a.label === 'ML-DSA-65 precompile')?.address;

  const exportBundle = async () => {
    if (!s) return;
    try {
      await security.exportDebugBundle({
        account: s.account,
        chainConfig: {
          chainId: s.chainId ?? s.account.chainId,
          chainName: s.chainName,
          nativeCurrencySymbol: s.nativeCurrencySymbol,
          rpcUrl: s.rpcUrl ?? 'default',
          latestBlock: s.latestBlock ?? null,
        },
        diagnostics: {
          walletStatus: s.walletStatus,
          snapshotStatus: s.status,
          deployment: s.deploymentLabel,
          readiness: s.readinessLabel,
          error: s.error ?? null,
        },
        activity: (s.activity ?? []).filter((item) => item && (item as { occurredAt?: unknown }).occurredAt),
        latestUserOperation: latestReceipt?.transactionHash
          ? { transactionHash: latestReceipt.transactionHash, status: latestReceipt.status ?? null }
          : undefined,
      });
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : '';
      showAlert('Export unavailable', message || 'The debug bundle could not be saved.');
    }
  };

  return (
    <PageContainer id="developer-mode-screen">
      <PageHeader title="Developer Mode" back trailing={<Badge label="Live" color={live ? undefined : 'rgba(246,243,255,0.16)'} />} />
      <div class="tl-settings-stack">
        <WarningCard
          severity="info"
          title="Advanced details"
          detail="Developer Mode shows raw account and transaction details. Normal users do not need these fields to use Taloxen safely."
        />
        {s?.status === 'fallback' ? (
          <WarningCard
            severity="warning"
            title="Live RPC unavailable"
            detail={s.error || 'Developer details are limited to local wallet metadata.'}
          />
        ) : null}
        <Collapsible title="Smart account" initiallyOpen id="developer-smart-account">
          <Row label="Address" value={s?.activeAddress || 'Loading'} />
          <Row label="Chain ID" value={String(s?.chainId ?? s?.account.chainId ?? '…')} />
          <Row label="Network" value={s?.chainName ?? '…'} />
          <Row label="Gas coin" value={s?.nativeCurrencySymbol ?? '…'} />
          <Row label="Deployment" value={s?.deploymentLabel ?? '…'} />
          <Row label="Readiness" value={s?.readinessLabel ?? '…'} />
          {s?.walletStatus === 'unlocked' && profile?.keyVersion !== undefined ? (
            <Row label="PQ key version" value={`v${profile.keyVersion}`} />
          ) : null}
          {s?.pqCurrentPublicKeyCommitment ? <Row label="Active PQ key" value={short(s.pqCurrentPublicKeyCommitment)} /> : null}
          {profile?.currentPublicKeyCommitment ? (
            <Row label="Deployment PQ key" value={short(profile.currentPublicKeyCommitment)} />
          ) : null}
          {s?.pqRotateReceipt?.transactionHash ? (
            <Row label="Last rotation tx" value={short(s.pqRotateReceipt.transactionHash)} />
          ) : null}
          <Row label="RPC status" value={live ? 'Live' : s?.status ?? 'loading'} />
          {s?.latestBlock ? <Row label="Latest block" value={String(s.latestBlock)} /> : null}
          <Row label="RPC URL" value={o?.rpcUrl ?? 'Default'} />
          <Row label="Factory" value={factory ?? '…'} />
          <Row label="ML-DSA precompile" value={precompile ?? '…'} />
        </Collapsible>
        <Collapsible title="Modules">
          <Row label="Validation" value={o?.taloxen === false ? 'HybridSigValidator v1.2' : 'ML-DSA-65 native'} />
          <Row label="Recovery" value="Encrypted Recovery Kit" />
          <Row label="Connected apps" value="Extension storage only" />
        </Collapsible>
        <Collapsible title="Latest wallet action">
          <Row
            label="Transaction"
            value={latestReceipt ? short(latestReceipt.transactionHash) : 'None recorded this session'}
          />
          <Row label="Status" value={latestReceipt?.status ?? '—'} />
        </Collapsible>
        <Button
          id="developer-export"
          label="Export debug JSON"
          variant="secondary"
          icon={<Download size={18} />}
          disabled={!s}
          onPress={() => void exportBundle()}
        />
      </div>
    </PageContainer>
  );
}
