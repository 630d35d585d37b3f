import { useCoreValue } from '../../bridge/hooks';
import { settings } from '../../bridge/settingsCommands';
import { WarningCard } from '../../components/WarningCard';
import { openExternalUrl } from '../../lib/actions';
import { useUpdateCheck } from '../../lib/updateCheck';

/** The home screen's banner when the release site announces a newer version. */
export function UpdateBanner() {
  const check = useUpdateCheck();
  const overview = useCoreValue(() => settings.overview(), []);
  if (check.state !== 'ok' || !check.result.updateAvailable) return null;
  const releases = overview.value?.releasesIndexUrl;
  return (
    <div id="home-update-banner">
      <WarningCard
        severity="info"
        title={`Taloxen Wallet ${check.result.latest} is available`}
        detail={`Installed ${check.result.current}. Downloads carry SHA256SUMS signed with ML-DSA-65.`}
        onPress={releases ? () => void openExternalUrl(releases) : undefined}
      />
    </div>
  );
}
