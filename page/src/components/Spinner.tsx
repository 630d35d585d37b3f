export function Spinner({ size = 32, label = 'Loading' }: { size?: number; label?: string }) {
  return (
    <div
      class="tl-spinner"
      style={{ width: `${size}px`, height: `${size}px` }}
      role="progressbar"
      aria-label={label}
    />
  );
}
