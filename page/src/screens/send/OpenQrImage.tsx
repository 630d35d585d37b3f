import { ImageUp } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';

import { Button } from '../../components/Button';
import { decodeQrImage } from './qrImage';

/**
 * "Open image…": picks an image file and hands the text of the QR code in it
 * to `onText`, or the reason it could not be read to `onError`.
 */
export function OpenQrImage({
  id,
  fileId,
  onText,
  onError,
}: {
  id: string;
  fileId: string;
  onText: (text: string) => void | Promise<void>;
  onError: (message: string) => void;
}) {
  const fileInput = useRef<HTMLInputElement>(null);
  const [reading, setReading] = useState(false);

  const open = async (file: File | undefined) => {
    if (!file) return;
    setReading(true);
    try {
      await onText(await decodeQrImage(file));
    } catch (e) {
      onError((e as Error).message);
    } finally {
      setReading(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  return (
    <>
      <input
        ref={fileInput}
        id={fileId}
        type="file"
        accept="image/*"
        class="tl-hidden-file"
        onChange={(e) => void open((e.currentTarget as HTMLInputElement).files?.[0])}
      />
      <Button
        id={id}
        label={reading ? 'Reading image…' : 'Open image…'}
        variant="secondary"
        icon={<ImageUp size={18} />}
        disabled={reading}
        onPress={() => fileInput.current?.click()}
      />
    </>
  );
}
