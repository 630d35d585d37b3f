import { PageContainer, PageHeader } from '../../components/Page';
import { Spinner } from '../../components/Spinner';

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

/** A detail screen while its snapshot loads: the header and a spinner. */
export function LoadingPage({ id, title, centered }: { id: string; title: string; centered?: boolean }) {
  return (
    <PageContainer id={id}>
      <PageHeader title={title} back centered={centered} />
      <Spinner />
    </PageContainer>
  );
}
