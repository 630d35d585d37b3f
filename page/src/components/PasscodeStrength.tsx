import { useEffect, useState } from 'preact/hooks';

import { estimateStrength, type StrengthHint } from '../lib/passcodeStrength';

/** A five-step bar and a word for how hard the typed passcode is to guess. */
export function PasscodeStrength({ passcode }: { passcode: string }) {
  const [hint, setHint] = useState<StrengthHint>();
  useEffect(() => {
    let live = true;
    if (!passcode) {
      setHint(undefined);
      return;
    }
    estimateStrength(passcode).then(
      (h) => live && setHint(h),
      () => live && setHint(undefined),
    );
    return () => {
      live = false;
    };
  }, [passcode]);
  if (!passcode || !hint) return null;
  return (
    <div class="tl-strength" id="passcode-strength" data-score={hint.score} aria-live="polite">
      <div class="tl-strength-bar" aria-hidden="true">
        {[0, 1, 2, 3, 4].map((i) => (
          <span class={`tl-strength-step${i <= hint.score ? ' tl-strength-step-on' : ''}`} />
        ))}
      </div>
      <span class="tl-strength-text">
        <span class="tl-strength-label">Strength: {hint.label}</span>
        {hint.warning ? <span class="tl-strength-warning"> · {hint.warning}</span> : null}
      </span>
    </div>
  );
}
