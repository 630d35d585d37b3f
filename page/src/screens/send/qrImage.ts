// Reads the text of a QR code in an image file the user picked (a screenshot
// of someone's code, a photo). The decoder is loaded the first time it is
// needed, in its own chunk.

/** The image's pixels, drawn at most 2,000 pixels on the long side. */
async function pixels(file: Blob): Promise<ImageData> {
  const url = URL.createObjectURL(file);
  try {
    const image = await new Promise<HTMLImageElement>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('This file is not an image the wallet can read.'));
      img.src = url;
    });
    const scale = Math.min(1, 2000 / Math.max(image.naturalWidth, image.naturalHeight, 1));
    const width = Math.max(1, Math.round(image.naturalWidth * scale));
    const height = Math.max(1, Math.round(image.naturalHeight * scale));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('This file is not an image the wallet can read.');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(image, 0, 0, width, height);
    return context.getImageData(0, 0, width, height);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The QR code's text; fails with a sentence the screen shows. */
export async function decodeQrImage(file: Blob): Promise<string> {
  const data = await pixels(file);
  const zxing = await import('@zxing/library');
  const luminance = new Uint8ClampedArray(data.width * data.height);
  for (let i = 0, p = 0; i < luminance.length; i++, p += 4) {
    const px = data.data;
    luminance[i] = ((px[p] ?? 0) * 299 + (px[p + 1] ?? 0) * 587 + (px[p + 2] ?? 0) * 114) / 1000;
  }
  const source = new zxing.RGBLuminanceSource(luminance, data.width, data.height);
  const hints = new Map<import('@zxing/library').DecodeHintType, unknown>([
    [zxing.DecodeHintType.POSSIBLE_FORMATS, [zxing.BarcodeFormat.QR_CODE]],
    [zxing.DecodeHintType.TRY_HARDER, true],
  ]);
  const reader = new zxing.MultiFormatReader();
  for (const bitmap of [
    new zxing.BinaryBitmap(new zxing.HybridBinarizer(source)),
    new zxing.BinaryBitmap(new zxing.GlobalHistogramBinarizer(source)),
  ]) {
    try {
      return reader.decode(bitmap, hints).getText();
    } catch {
      // The other binarizer may still find it.
    }
  }
  throw new Error('No QR code was found in this image.');
}
