import { Copy, Globe, Share2 } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { core } from '../../bridge/commands';
import { useActiveAccountView } from '../../bridge/hooks';
import { Badge } from '../../components/Badge';
import { Button } from '../../components/Button';
import { FullAddress } from '../../components/FullAddress';
import { IconAction } from '../../components/IconAction';
import { PageContainer, StepHeader } from '../../components/Page';
import { QrCode, QrFrame } from '../../components/QrCode';
import { ChainPickerSheet, CopySheet, ShareSheet } from '../../components/Sheets';
import { WarningCard } from '../../components/WarningCard';
import { copyText, saveTextFile } from '../../lib/actions';
import { flowOf, inFlow, stepOf } from '../../lib/onboardingSteps';
import { navigate } from '../../router';
import type { ScreenProps } from '../screenProps';

/** Step 2 of 3: the new address, as text and QR code. */
export function AddressScreen({ params }: ScreenProps) {
  const flow = flowOf(params);
  const account = useActiveAccountView();
  const [sheet, setSheet] = useState<'copy' | 'share' | 'network'>();
  const [networkError, setNetworkError] = useState<string>();
  const ready = account.ready && !!account.address;
  const copy = async () => {
    if (await copyText(account.address, 'Address')) setSheet('copy');
  };
  // The core stores the choice and announces it; this screen's snapshot (and
  // every screen opened later) then works on the chosen network.
  const selectNetwork = (chainId: number) => {
    setNetworkError(undefined);
    core.setSelectedChainId(chainId).catch((e: Error) => setNetworkError(e.message || 'Could not switch network.'));
  };
  return (
    <PageContainer
      id="address-screen"
      footer={
        <Button
          id="address-continue"
          label="Continue"
          disabled={!ready}
          onPress={() => navigate(inFlow('/onboarding/summary', flow))}
        />
      }
    >
      <StepHeader {...stepOf(flow, 'address')} title="Your 0x address" intro="Share it to receive TLX and tokens." />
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
        <FullAddress id="address-full" address={ready ? account.address : undefined} />
        {account.securityMode ? <Badge label={account.securityMode} /> : null}
      </div>
      <div class="tl-icon-actions">
        <IconAction id="address-copy" icon={<Copy size={20} />} label="Copy" disabled={!ready} onPress={() => void copy()} />
        <IconAction
          id="address-network"
          icon={<Globe size={20} />}
          label={account.chainName ?? 'Taloxen'}
          onPress={() => setSheet('network')}
        />
        <IconAction id="address-share" icon={<Share2 size={20} />} label="Share" disabled={!ready} onPress={() => setSheet('share')} />
      </div>
      {networkError ? <WarningCard severity="warning" title="Network unchanged" detail={networkError} /> : null}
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
      {sheet === 'copy' ? <CopySheet label="Address" onClose={() => setSheet(undefined)} /> : null}
      {sheet === 'network' ? (
        <ChainPickerSheet selected={account.chainId} onSelect={selectNetwork} onClose={() => setSheet(undefined)} />
      ) : null}
      {sheet === 'share' ? (
        <ShareSheet
          onClose={() => setSheet(undefined)}
          onCopy={() => void copy()}
          onSave={() => void saveTextFile('taloxen-address.txt', `${account.address}\n`, 'Save address')}
        />
      ) : null}
    </PageContainer>
  );
}
