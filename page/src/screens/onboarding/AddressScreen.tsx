import { Copy, Globe, Share2 } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { useActiveAccountView } from '../../bridge/hooks';
import { AddressDisplay } from '../../components/AddressDisplay';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { IconAction } from '../../components/IconAction';
import { PageContainer, StepHeader } from '../../components/Page';
import { QrCode, QrFrame } from '../../components/QrCode';
import { ChainPickerSheet, CopySheet, ShareSheet } from '../../components/Sheets';
import { WarningCard } from '../../components/WarningCard';
import { copyText, saveTextFile } from '../../lib/actions';
import { navigate } from '../../router';

/** Step 2 of 3: the new address, as text and QR code. */
export function AddressScreen() {
  const account = useActiveAccountView();
  const [sheet, setSheet] = useState<'copy' | 'share' | 'network'>();
  const [networkLabel, setNetworkLabel] = useState<string>();
  const ready = account.ready && !!account.address;
  const copy = async () => {
    if (await copyText(account.address, 'Address')) setSheet('copy');
  };
  return (
    <PageContainer id="address-screen">
      <StepHeader step={2} total={3} title="Your 0x address" intro="Share it to receive TLX and tokens." />
      <div class="tl-address-block">
        {ready ? (
          <QrFrame>
            <QrCode value={account.address!} size={200} label="Address QR code" />
          </QrFrame>
        ) : (
          <p class="text-tl-mist" id="address-loading">
            Loading your Taloxen Account address…
          </p>
        )}
        <AddressDisplay id="address-short" address={ready ? account.address : undefined} />
        {account.securityMode ? <Badge label={account.securityMode} /> : null}
      </div>
      <div class="tl-icon-actions">
        <IconAction id="address-copy" icon={<Copy size={20} />} label="Copy" disabled={!ready} onPress={() => void copy()} />
        <IconAction
          id="address-network"
          icon={<Globe size={20} />}
          label={networkLabel ?? account.chainName ?? 'Taloxen'}
          onPress={() => setSheet('network')}
        />
        <IconAction id="address-share" icon={<Share2 size={20} />} label="Share" disabled={!ready} onPress={() => setSheet('share')} />
      </div>
      {ready && account.deployed === false ? (
        <WarningCard
          severity="info"
          title="Counterfactual address"
          detail="Your address is reserved. It deploys on chain the first time you confirm a supported action."
        />
      ) : null}
      <div class="tl-info-panel">
        This is your Taloxen smart account. It looks like any 0x address, and Taloxen's programmable validation
        handles security underneath.
      </div>
      <Button id="address-continue" label="Continue" disabled={!ready} onPress={() => navigate('/onboarding/summary')} />
      {sheet === 'copy' ? <CopySheet label="Address" onClose={() => setSheet(undefined)} /> : null}
      {sheet === 'network' ? (
        <ChainPickerSheet
          selected={networkLabel ?? account.chainName}
          onSelect={setNetworkLabel}
          onClose={() => setSheet(undefined)}
        />
      ) : null}
      {sheet === 'share' ? (
        <ShareSheet
          onClose={() => setSheet(undefined)}
          onCopy={() => void copy()}
          onSave={() => void saveTextFile('taloxen-address.txt', `${account.address}\n`)}
        />
      ) : null}
    </PageContainer>
  );
}
