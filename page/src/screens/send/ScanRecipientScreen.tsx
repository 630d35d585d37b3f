import { Camera, ImageUp } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';

import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { WarningCard } from '../../components/WarningCard';
import { navigate } from '../../router';
import { decodeQrImage } from './qrImage';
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
  const [reading, setReading] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const use = async (value: string) => {
    setFailure(undefined);
    try {
      const { address } = await sendCore.extractRecipient(value);
      navigate(`/send?recipient=${encodeURIComponent(address)}`, { replace: true });
    } catch (e) {
      setFailure((e as Error).message || 'Enter or paste a valid 0x address.');
    }
  };

  const openImage = async (file: File | undefined) => {
    if (!file) return;
    setFailure(undefined);
    setReading(true);
    try {
      const decoded = await decodeQrImage(file);
      setText(decoded);
      await use(decoded);
    } catch (e) {
      setFailure((e as Error).message);
    } finally {
      setReading(false);
      if (fileInput.current) fileInput.current.value = '';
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
        <input
          ref={fileInput}
          id="scan-image-file"
          type="file"
          accept="image/*"
          class="tl-hidden-file"
          onChange={(e) => void openImage((e.currentTarget as HTMLInputElement).files?.[0])}
        />
        <Button
          id="scan-open-image"
          label={reading ? 'Reading image…' : 'Open image…'}
          variant="secondary"
          icon={<ImageUp size={18} />}
          disabled={reading}
          onPress={() => fileInput.current?.click()}
        />
      </div>
      {failure ? <WarningCard severity="warning" title="Recipient not found" detail={failure} /> : null}
    </PageContainer>
  );
}
