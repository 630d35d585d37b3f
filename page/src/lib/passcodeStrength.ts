// A strength hint for a passcode being typed, from the zxcvbn estimator. The
// estimator and its word lists are loaded on first use, in their own chunk,
// and see the passcode only while the field holds it; nothing is kept.
import type { ZxcvbnResult } from '@zxcvbn-ts/core';

export interface StrengthHint {
  /** 0 (guessed at once) to 4 (very hard to guess). */
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
  /** The estimator's warning, e.g. "This is a top-10 common password.". */
  warning?: string;
}

const LABELS = ['Very weak', 'Weak', 'Fair', 'Strong', 'Very strong'] as const;

/** The hint for an estimator result. */
export function hintFromResult(result: Pick<ZxcvbnResult, 'score' | 'feedback'>): StrengthHint {
  const score = Math.max(0, Math.min(4, result.score)) as StrengthHint['score'];
  const warning = result.feedback.warning || undefined;
  return { score, label: LABELS[score], warning };
}

type Check = (passcode: string) => ZxcvbnResult;
let estimator: Promise<Check> | undefined;

function loadEstimator(): Promise<Check> {
  estimator ??= Promise.all([
    import('@zxcvbn-ts/core'),
    import('@zxcvbn-ts/language-common'),
    import('@zxcvbn-ts/language-en'),
  ]).then(([core, common, en]) => {
    const factory = new core.ZxcvbnFactory({
      dictionary: { ...common.dictionary, ...en.dictionary },
      graphs: common.adjacencyGraphs,
      translations: en.translations,
    });
    return (passcode: string) => factory.check(passcode);
  });
  return estimator;
}

/** The strength hint for `passcode`; nothing for an empty one. */
export async function estimateStrength(passcode: string): Promise<StrengthHint | undefined> {
  if (!passcode) return undefined;
  const check = await loadEstimator();
  return hintFromResult(check(passcode));
}
