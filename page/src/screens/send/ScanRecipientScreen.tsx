import { Camera } from 'lucide-preact';
import { useState } from 'preact/hooks';

import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';
import { OpenQrImage } from './OpenQrImage';
import { sendCore } from './sendCommands';
import './send.css';

/**
 * `/scan-recipient` on the desktop: pasted text, or a QR code read from an
 * image file. The core finds the address (an address alone, an "ethereum:"
 * link, or one address standing alone in the text).
 */
export function ScanRecipientScreen() {
  const [text, setText] = useState('');
  const [failure, setFailure] = useState<string>();

  const use = async (value: string) => {
    setFailure(undefined);
    try {
      const { address } = await sendCore.extractRecipient(value);
      navigate(`/send?recipient=${encodeURIComponent(address)}`, { replace: true });
    } catch (e) {
      setFailure((e as Error).message || 'Enter or paste a valid 0x address.');
    }
  };

  return (
    <PageContainer id="scan-recipient-screen">
      <PageHeader title="Scan recipient" back />
      <div class="tl-card tl-row-card">
        <Camera size={20} aria-hidden="true" />
        <div class="tl-col">
          <strong>Camera access</strong>
          <span class="tl-detail-sub">
            Camera scanning is available in native mobile builds. Paste the recipient address below on
            desktop or web.
          </span>
        </div>
      </div>
      <div class="tl-card tl-scan-card">
        <Input
          label="Paste recipient"
          name="scan-text"
          value={text}
          mono
          placeholder="0x..."
          onInput={setText}
          onSubmit={() => void use(text)}
        />
        <Button id="scan-use" label="Use address" onPress={() => void use(text)} />
      </div>
      <div class="tl-card tl-scan-card">
        <span class="tl-detail-sub">Have a screenshot or photo of their QR code? Open it here.</span>
        <OpenQrImage
          id="scan-open-image"
          fileId="scan-image-file"
          onText={async (decoded) => {
            setFailure(undefined);
            setText(decoded);
            await use(decoded);
          }}
          onError={setFailure}
        />
      </div>
      {failure ? <WarningCard severity="warning" title="Recipient not found" detail={failure} /> : null}
    </PageContainer>
  );
}
