import { ChevronDown, Copy, Droplets, Maximize2, Share2 } from 'lucide-preact';
import { useCallback, useRef, useState } from 'preact/hooks';

import { core } from '../../bridge/commands';
import { everydaySnapshot } from '../../bridge/everyday';
import { useAccountSnapshot, useCoreValue } from '../../bridge/hooks';
import { Badge } from '../../components/Badge';
import { BrandTile } from '../../components/BrandTile';
import { CheckAddress } from '../../components/CheckAddress';
import '../../components/everyday.css';
import { IconAction } from '../../components/IconAction';
import { PageContainer, PageHeader } from '../../components/Page';
import { QrCode } from '../../components/QrCode';
import { ChainPickerSheet, CopySheet, ShareSheet, useModalDialog } from '../../components/Sheets';
import { WarningCard } from '../../components/WarningCard';
import { copyText, saveTextFile } from '../../lib/actions';

function QrWithLogo({ value, size, label }: { value: string; size: number; label: string }) {
  return (
    <span class="tl-qr-with-logo">
      <QrCode value={value} size={size} label={label} />
      <span class="tl-qr-logo">
        <BrandTile size={Math.round(size * 0.2)} />
      </span>
    </span>
  );
}

/**
 * The address QR over the whole window: a click anywhere closes it, and so
 * does Escape, which closes only the overlay, not the receive screen.
 */
function BigQr({ label, address, onClose }: { label: string; address: string; onClose: () => void }) {
  const overlayRef = useRef<HTMLDivElement>(null);
  useModalDialog(overlayRef, onClose);
  return (
    <div
      class="tl-big-qr"
      id="receive-big-qr"
      ref={overlayRef}
      tabIndex={-1}
      onClick={onClose}
      role="dialog"
      aria-modal="true"
      aria-label="Large QR code"
    >
      <strong>{label}</strong>
      <span class="tl-receive-card">
        <QrWithLogo value={address} size={300} label="Large address QR code" />
      </span>
      <CheckAddress address={address} highlight="#a99eff" />
      <span class="text-tl-mist">Tap anywhere to close.</span>
    </div>
  );
}

/** The account's address as text and QR code, with copy, share and the faucet. */
export function ReceiveScreen() {
  const handle = useAccountSnapshot();
  const s = everydaySnapshot(handle);
  const networks = useCoreValue(() => core.builtinChainDefinitions(), []);
  const [chosen, setChosen] = useState<number>();
  const [sheet, setSheet] = useState<'network' | 'share' | 'copied' | 'big'>();
  const closeSheet = useCallback(() => setSheet(undefined), []);
  const ready = !!s && s.status !== 'loading' && s.accountReady;
  const address = ready ? s!.activeAddress : undefined;
  const chosenName = networks.value?.find((n) => n.chainId === chosen)?.name;
  const networkName = chosenName ?? s?.chainName ?? '…';
  const requesting = s?.faucetStatus === 'requesting';
  const copy = () => void copyText(address, 'Address').then((ok) => ok && setSheet('copied'));
  return (
    <PageContainer id="receive-screen">
      <p class="tl-text tl-text-label text-tl-mist">02 / Receive</p>
      <PageHeader title="Receive" back />
      <button type="button" class="tl-network-pill" id="receive-network" onClick={() => setSheet('network')}>
        <BrandTile size={22} />
        <span>{networkName}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      <button type="button" class="tl-receive-card" id="receive-qr-card" disabled={!ready} onClick={() => setSheet('big')}>
        {address ? (
          <>
            <QrWithLogo value={address} size={220} label="Address QR code" />
            <strong>{s!.account.label}</strong>
          </>
        ) : (
          <span>Loading your Taloxen Account address…</span>
        )}
      </button>
      <section class="tl-card">
        <p class="tl-text tl-text-label text-tl-mist">Your Taloxen address</p>
        <CheckAddress address={address} id="receive-address" />
        {s ? (
          <span class="tl-badges">
            <Badge label={s.account.security.mode} />
            <Badge label={s.deploymentLabel} />
          </span>
        ) : null}
      </section>
      <div class="tl-action-grid">
        <IconAction id="receive-copy" icon={<Copy size={20} />} label="Copy" disabled={!ready} onPress={copy} />
        <IconAction id="receive-share" icon={<Share2 size={20} />} label="Share" disabled={!ready} onPress={() => setSheet('share')} />
        <IconAction id="receive-big" icon={<Maximize2 size={20} />} label="Big QR" disabled={!ready} onPress={() => setSheet('big')} />
        <IconAction
          id="receive-faucet"
          icon={<Droplets size={20} />}
          label={requesting ? 'Funding…' : 'Faucet'}
          disabled={!ready || requesting}
          onPress={() => void handle.run('requestFaucet')}
        />
      </div>
      <p class="text-tl-mist tl-caption">
        Only Taloxen assets belong at this address. Send to it on <strong>{networkName}</strong> only. Coins sent on another
        chain can be lost.
      </p>
      {s?.status === 'fallback' ? (
        <WarningCard
          severity="warning"
          title="Live state unavailable"
          detail={s.error || 'The address is stored locally, but the RPC is not responding.'}
        />
      ) : null}
      {s?.faucetStatus === 'error' ? (
        <WarningCard severity="warning" title="Faucet unavailable" detail={s.faucetError || 'The faucet did not return funds.'} />
      ) : null}
      <p class="text-tl-mist tl-caption">
        This is your Taloxen Account address. It looks like a normal 0x address, but every action is checked with your
        account's post-quantum security.
      </p>
      {sheet === 'network' ? (
        <ChainPickerSheet selected={chosen ?? s?.chainId} onSelect={setChosen} onClose={() => setSheet(undefined)} />
      ) : null}
      {sheet === 'share' ? (
        <ShareSheet
          onCopy={copy}
          onSave={() => void saveTextFile('taloxen-address.txt', `${address ?? ''}\n`, 'Save address')}
          onClose={() => setSheet(undefined)}
        />
      ) : null}
      {sheet === 'copied' ? <CopySheet label="Address" onClose={() => setSheet(undefined)} /> : null}
      {sheet === 'big' && address ? (
        <BigQr label={s!.account.label} address={address} onClose={closeSheet} />
      ) : null}
    </PageContainer>
  );
}
