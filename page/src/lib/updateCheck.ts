// The update check for screens: one check each time a screen that uses it is
// shown; an answer that arrives after the screen was left is dropped.
import { useEffect, useState } from 'preact/hooks';

import { settings, type UpdateCheck } from '../bridge/settingsCommands';

export function useUpdateCheck(): UpdateCheck {
  const [state, setState] = useState<UpdateCheck>({ state: 'checking' });
  useEffect(() => {
    let live = true;
    settings.checkForUpdate().then(
      (answer) => live && setState(answer),
      (error: Error) =>
        live && setState({ state: 'error', message: error.message || 'check failed', checkedAt: new Date().toISOString() }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

/** The about screen's line for the check. */
export function updateStatusText(check: UpdateCheck): string {
  if (check.state === 'checking') return 'Checking the signed release manifest…';
  if (check.state === 'error') return `Could not be checked (${check.message})`;
  const { current, latest, updateAvailable } = check.result;
  return updateAvailable ? `Update available: ${latest} (installed ${current})` : `Up to date (${current})`;
}
