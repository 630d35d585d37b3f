/** One part of a segmented bar. */
export interface Segment {
  value: number;
  color: string;
  label?: string;
}

/**
 * A horizontal bar with fully rounded ends whose segments take widths in
 * proportion to their values (a total of 0 counts as 1).
 */
export function SegmentedBar({ segments, height = 8 }: { segments: Segment[]; height?: number }) {
  const total = segments.reduce((sum, s) => sum + Math.max(0, s.value), 0) || 1;
  return (
    <div
      class="tl-segmented-bar"
      style={{ height: `${height}px`, borderRadius: `${height / 2}px` }}
      role="img"
      aria-label={segments.map((s) => `${s.label ?? ''} ${s.value}`.trim()).join(', ')}
    >
      {segments.map((s) => (
        <span
          class="tl-segment"
          style={{ width: `${(Math.max(0, s.value) / total) * 100}%`, background: s.color }}
        />
      ))}
    </div>
  );
}

/** The colour dot and "{label} · {value}%" line under a bar. */
export function SegmentLegend({ segments }: { segments: Segment[] }) {
  return (
    <ul class="tl-segment-legend">
      {segments.map((s) => (
        <li>
          <span class="tl-segment-dot" style={{ background: s.color }} aria-hidden="true" />
          {`${s.label ?? ''} · ${s.value}%`}
        </li>
      ))}
    </ul>
  );
}
