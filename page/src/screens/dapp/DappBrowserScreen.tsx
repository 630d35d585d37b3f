import { Globe } from 'lucide-preact';
import { useEffect } from 'preact/hooks';

import { invoke } from '../../bridge/client';
import { dapp } from '../../bridge/dapp';
import { Button } from '../../components/Button';
import { IconTile } from '../../components/IconTile';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { goBack } from '../../router';

/**
 * The in-app browser's place: the desktop hosts no sites' pages, so this is a
 * notice. While it is open, requests that arrive switch chains through this
 * screen's account snapshot (its `url` parameter is accepted and not used).
 */
export function DappBrowserScreen() {
  useEffect(() => {
    let live = true;
    let snapshotId: string | undefined;
    void invoke<{ id: string }>('snapshot_open')
      .then(async (opened) => {
        snapshotId = String(opened.id);
        if (!live) {
          void invoke('snapshot_close', { id: snapshotId }).catch(() => {});
          return;
        }
        await dapp.publishContext(snapshotId);
      })
      .catch(() => {});
    return () => {
      live = false;
      if (snapshotId !== undefined) {
        const id = snapshotId;
        void dapp
          .clearContext(id)
          .catch(() => {})
          .finally(() => void invoke('snapshot_close', { id }).catch(() => {}));
      }
    };
  }, []);
  return (
    <PageContainer id="dapp-browser-screen">
      <PageHeader title="Dapp browser" back onBack={() => goBack('/(tabs)/apps')} centered />
      <div class="tl-hero-center">
        <IconTile tone="violet" size={64}>
          <Globe size={28} />
        </IconTile>
      </div>
      <WarningCard
        severity="info"
        title="Available in the mobile app"
        detail="The in-app dapp browser runs on iOS and Android. On desktop and web, connect to dapps with the Taloxen browser extension, which exposes the same EIP-6963 provider."
      />
      <div class="tl-button-stack">
        <Button label="Back to Apps" variant="secondary" onPress={() => goBack('/(tabs)/apps')} />
      </div>
    </PageContainer>
  );
}
