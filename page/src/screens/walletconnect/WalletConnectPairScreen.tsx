import { ClipboardPaste, QrCode } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { clipboardTextOrNote } from '../../lib/actions';
import { currentLocation, goBack } from '../../router';
import { isWalletConnectUri, pairWalletConnect, useWalletConnect } from '../../walletconnect/client';
import { OpenQrImage } from '../send/OpenQrImage';
import type { ScreenProps } from '../screenProps';
import '../send/send.css';

const APPS = '/(tabs)/apps';
const NOT_A_URI = 'That is not a WalletConnect v2 URI. It should start with wc: and contain @2.';
const CLIPBOARD_EMPTY = 'The clipboard is empty. Copy the wc: link from the app, then press Paste.';
const CLIPBOARD_NO_URI = 'The clipboard does not hold a WalletConnect link (wc:…@2…).';
// After "Pairing sent" the screen stays a moment so the user sees it.
const LEAVE_AFTER_MS = 400;
const PAIR_PATH = '/walletconnect-pair';
// The app's connect screen often opens before that moment is over; coming
// back to this screen from it then goes on back instead of pairing again.
let leaveOnReturn = false;

/** `/walletconnect-pair`: paste a wc: URI (or read one from a QR image) and pair. */
// Links this window already paired from a route parameter.
const linkedUrisPaired = new Set<string>();

export function WalletConnectPairScreen({ params }: ScreenProps) {
  const given = params.get('uri') ?? '';
  const wc = useWalletConnect(true);
  const [uri, setUri] = useState(given);
  const [pairing, setPairing] = useState(false);
  const [pairError, setPairError] = useState<string>();
  const [sent, setSent] = useState(false);
  // Why Paste filled nothing, next to the field it did not fill.
  const [pasteNote, setPasteNote] = useState('');
  const running = useRef(false);
  const autoPaired = useRef(false);

  const pair = async (text: string) => {
    if (running.current) return;
    running.current = true;
    setPairError(undefined);
    setSent(false);
    try {
      if (!(await isWalletConnectUri(text))) {
        setPairError(NOT_A_URI);
        return;
      }
      setPairing(true);
      await pairWalletConnect(text);
      setSent(true);
      leaveOnReturn = true;
      setTimeout(() => {
        if (currentLocation().pathname !== PAIR_PATH || !leaveOnReturn) return;
        leaveOnReturn = false;
        goBack(APPS);
      }, LEAVE_AFTER_MS);
    } catch (e) {
      setPairError((e as Error).message || 'Pairing failed.');
    } finally {
      running.current = false;
      setPairing(false);
    }
  };

  useEffect(() => {
    if (!leaveOnReturn) return;
    leaveOnReturn = false;
    goBack(APPS);
  }, []);

  // A URI handed over by a link pairs as soon as the client is ready.
  useEffect(() => {
    if (given && wc.configured && wc.status === 'ready' && !autoPaired.current && !linkedUrisPaired.has(given)) {
      autoPaired.current = true;
      // Coming back to this screen (after the connect screen) must not pair
      // the same link again and open a second connect screen.
      linkedUrisPaired.add(given);
      void pair(given);
    }
  }, [given, wc.configured, wc.status]);

  const paste = async () => {
    setPasteNote('');
    const read = await clipboardTextOrNote(CLIPBOARD_EMPTY);
    if ('note' in read) setPasteNote(read.note);
    else if (!(await isWalletConnectUri(read.text))) setPasteNote(CLIPBOARD_NO_URI);
    else setUri(read.text);
  };

  if (!wc.configured && wc.status === 'unconfigured') {
    return (
      <PageContainer id="walletconnect-pair-screen">
        <PageHeader title="WalletConnect" back onBack={() => goBack(APPS)} />
        <WarningCard
          severity="info"
          title="WalletConnect is not configured in this build"
          detail="Set EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID (a Reown Cloud project id) at build time to enable pairing. The in-app browser works without it."
        />
        <div class="tl-button-stack">
          <Button label="Back" variant="secondary" onPress={() => goBack(APPS)} />
        </div>
      </PageContainer>
    );
  }

  return (
    <PageContainer id="walletconnect-pair-screen">
      <PageHeader title="WalletConnect" back onBack={() => goBack(APPS)} />
      <div class="tl-review-stack">
        {wc.status === 'error' ? (
          <WarningCard severity="warning" title="WalletConnect could not start" detail={wc.error || 'Unknown error'} />
        ) : null}
        {wc.status === 'initialising' ? (
          <WarningCard severity="info" title="Starting WalletConnect" detail="Connecting to the relay…" />
        ) : null}
        <div class="tl-card tl-row-card">
          <QrCode size={20} aria-hidden="true" />
          <div class="tl-col">
            <strong>Scan the dapp's QR code</strong>
            <span class="tl-detail-sub">
              Camera scanning is available in native mobile builds. Paste the wc: URI below instead.
            </span>
          </div>
        </div>
        {pairError ? <WarningCard severity="warning" title="Pairing failed" detail={pairError} /> : null}
        {sent ? (
          <WarningCard
            severity="info"
            title="Pairing sent"
            detail="Approve the connection when the app's request appears."
          />
        ) : null}
        <div class="tl-card tl-scan-card">
          <Input
            label="Or paste a wc: URI"
            name="walletconnect-uri"
            value={uri}
            mono
            placeholder="wc:…@2?relay-protocol=irn&symKey=…"
            onInput={(text) => {
              setPasteNote('');
              setUri(text);
            }}
            onSubmit={() => void pair(uri)}
          />
          {pasteNote ? (
            <p id="walletconnect-paste-note" class="tl-caption text-tl-mist" role="status">
              {pasteNote}
            </p>
          ) : null}
          <Button
            id="walletconnect-paste"
            label="Paste"
            variant="secondary"
            icon={<ClipboardPaste size={18} />}
            onPress={() => void paste()}
          />
          <OpenQrImage
            id="walletconnect-open-image"
            fileId="walletconnect-image-file"
            onText={(decoded) => {
              setPairError(undefined);
              setUri(decoded.trim());
            }}
            onError={setPairError}
          />
          <Button
            id="walletconnect-connect"
            label={pairing ? 'Pairing…' : 'Connect'}
            disabled={pairing || wc.status !== 'ready'}
            onPress={() => void pair(uri)}
          />
        </div>
        <p class="tl-detail-sub">
          WalletConnect lets desktop and other-device dapps talk to this wallet. Connections and every request are
          approved here, and signatures are Taloxen ML-DSA-65 proofs, the same as in the browser extension.
        </p>
      </div>
    </PageContainer>
  );
}
