import { Download, Globe, RefreshCw, Shield, ShieldCheck, Store } from 'lucide-preact';

import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { settings } from '../../bridge/settingsCommands';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { SettingsGroup } from '../../components/Settings';
import { Row, SettingsRow } from '../../components/SettingsRows';
import { WarningCard } from '../../components/WarningCard';
import { openExternalUrl } from '../../lib/actions';
import { updateStatusText, useUpdateCheck } from '../../lib/updateCheck';
import { DetailCard } from './DetailCard';
import './settings.css';

/** "/about": version and update status, endpoints, system addresses and links. */
export function AboutScreen() {
  useAccountSnapshot();
  const overview = useCoreValue(() => settings.overview(), [], { reloadOnWalletChange: true });
  const check = useUpdateCheck();
  const o = overview.value;
  const releases = o?.releasesIndexUrl;
  return (
    <PageContainer id="about-screen">
      <PageHeader title="About" back />
      <div class="tl-settings-stack">
        {check.state === 'ok' && check.result.updateAvailable ? (
          <WarningCard
            severity="info"
            title={`Update available: Taloxen Wallet ${check.result.latest}`}
            detail={`Installed ${check.result.current}. Download the signed release from the downloads page.`}
            onPress={releases ? () => void openExternalUrl(releases) : undefined}
          />
        ) : null}
        <section class="tl-card tl-settings-panel">
          <div class="tl-srow">
            <span class="tl-row-text">
              <strong>Taloxen Wallet</strong>
              <span class="tl-row-detail">PQ-native wallet for Taloxen Accounts on Taloxen Network.</span>
            </span>
          </div>
          <Row label="Version" value={o?.version ?? '…'} id="about-version" />
          <Row label="Build target" value="web" />
          <Row label="Chain" value={o ? `${o.chainName} (${o.chainId})` : '…'} />
        </section>
        <DetailCard title="Network config">
          <Row label="RPC" value={o?.rpcUrl ?? 'Default'} />
          <Row label="Indexer" value={o?.indexerUrl ?? '…'} />
          <Row label="Explorer" value={o?.testnetExplorerUrl ?? '…'} />
        </DetailCard>
        <DetailCard title="System addresses">
          {(o?.systemAddresses ?? []).map((entry) => (
            <Row key={entry.label} label={entry.aboutLabel} value={entry.short} />
          ))}
        </DetailCard>
        <SettingsGroup>
          <SettingsRow
            id="about-check-updates"
            tone="green"
            icon={<RefreshCw size={20} />}
            label="Check for updates"
            detail={updateStatusText(check)}
            onPress={releases ? () => void openExternalUrl(releases) : undefined}
          />
          <SettingsRow
            icon={<Shield size={20} />}
            label="Privacy Policy"
            detail={o?.privacyLabel}
            onPress={o ? () => void openExternalUrl(o.privacyUrl) : undefined}
          />
          {(o?.storeLinks ?? []).map((link) => (
            <SettingsRow
              key={link.label}
              icon={link.label.startsWith('Chrome') ? <Globe size={20} /> : <Store size={20} />}
              label={link.label}
              detail={link.detail}
              onPress={() => void openExternalUrl(link.url)}
            />
          ))}
        </SettingsGroup>
        <section class="tl-card tl-form-card">
          <div class="tl-danger-head">
            <ShieldCheck size={22} class="text-tl-mint" aria-hidden="true" />
            <span class="tl-row-detail">
              No crash-reporting SDK is enabled in this build. Debug bundles are local/export-only and must not include
              passcodes, private keys, Recovery Kits, or encrypted vault blobs.
            </span>
          </div>
          <Button
            label="View releases"
            variant="secondary"
            icon={<Download size={18} />}
            onPress={releases ? () => void openExternalUrl(releases) : undefined}
          />
        </section>
      </div>
    </PageContainer>
  );
}
