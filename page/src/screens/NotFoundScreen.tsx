import { Button } from '../components/Button';
import { PageContainer, PageHeader } from '../components/Page';
import { navigate } from '../router';

/** Shown for any path that names no screen. */
export function NotFoundScreen({ path }: { path: string }) {
  return (
    <PageContainer id="not-found">
      <PageHeader title="Screen not found" />
      <section class="tl-card">
        <p class="text-tl-mist">There is no screen at this address.</p>
        <p class="tl-mono text-caption text-tl-mist">{path}</p>
      </section>
      <Button label="Back to start" variant="secondary" onPress={() => navigate('/', { replace: true })} />
    </PageContainer>
  );
}
