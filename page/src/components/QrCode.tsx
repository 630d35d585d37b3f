import QRCode from 'qrcode';
import { useMemo } from 'preact/hooks';

/**
 * A QR code drawn as SVG (error-correction level H), in the text colour on a
 * transparent background.
 */
export function QrCode({ value, size = 200, label }: { value: string; size?: number; label?: string }) {
  const path = useMemo(() => {
    const qr = QRCode.create(value, { errorCorrectionLevel: 'H' });
    const n = qr.modules.size;
    let d = '';
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        if (qr.modules.get(x, y)) d += `M${x} ${y}h1v1h-1z`;
      }
    }
    return { d, n };
  }, [value]);
  return (
    <svg
      class="tl-qr"
      role="img"
      aria-label={label ?? 'QR code'}
      data-qr-value={value}
      data-qr-level="H"
      width={size}
      height={size}
      viewBox={`0 0 ${path.n} ${path.n}`}
      shape-rendering="crispEdges"
    >
      <path d={path.d} fill="currentColor" />
    </svg>
  );
}

/** A rounded panel around a QR code. */
export function QrFrame({ children }: { children: preact.ComponentChildren }) {
  return <div class="tl-qr-frame">{children}</div>;
}
