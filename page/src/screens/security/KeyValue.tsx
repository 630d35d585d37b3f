/** One label/value row of a detail card, with an optional small line under the label. */
export function KeyValue({ label, value, detail, id }: { label: string; value: string; detail?: string; id?: string }) {
  return (
    <div class="tl-kv">
      <span class="tl-kv-label">
        <span>{label}</span>
        {detail ? <small>{detail}</small> : null}
      </span>
      <span class="tl-kv-value" id={id}>
        {value}
      </span>
    </div>
  );
}
