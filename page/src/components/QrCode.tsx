import QRCode from 'qrcode';
import { useMemo } from 'preact/hooks';

// Light modules around the code: readers need them to find its edges.
const QUIET_ZONE = 4;

/**
 * A QR code drawn as SVG (error-correction level H): black modules on white
 * with a quiet zone of four modules, whatever the theme around it. Decoders
 * expect dark on light; a light-on-dark code is read by few of them.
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
      viewBox={`${-QUIET_ZONE} ${-QUIET_ZONE} ${path.n + 2 * QUIET_ZONE} ${path.n + 2 * QUIET_ZONE}`}
      shape-rendering="crispEdges"
    >
      <rect
        x={-QUIET_ZONE}
        y={-QUIET_ZONE}
        width={path.n + 2 * QUIET_ZONE}
        height={path.n + 2 * QUIET_ZONE}
        fill="#ffffff"
      />
      <path d={path.d} fill="#000000" />
    </svg>
  );
}

/** A rounded panel around a QR code. */
export function QrFrame({ children }: { children: preact.ComponentChildren }) {
  return <div class="tl-qr-frame">{children}</div>;
}
