import { newPasscodeState } from '../lib/newPasscode';
import { Input } from './Input';
import { PasscodeStrength } from './PasscodeStrength';
import { WarningCard } from './WarningCard';

/**
 * A new wallet passcode typed twice, with the too-short, only-spaces and
 * mismatch warnings and a strength hint while typing. Enter in the
 * confirmation runs `onSubmit`.
 */
export function NewPasscodeFields({
  label,
  passcode,
  confirmation,
  onPasscode,
  onConfirmation,
  minLength,
  onSubmit,
}: {
  label: string;
  passcode: string;
  confirmation: string;
  onPasscode: (value: string) => void;
  onConfirmation: (value: string) => void;
  minLength: number;
  onSubmit?: () => void;
}) {
  const state = newPasscodeState(passcode, confirmation, minLength);
  const passcodeProblem = state.tooShort ? 'passcode-too-short' : state.blank ? 'passcode-blank' : '';
  return (
    <>
      <Input
        label={label}
        name="passcode"
        value={passcode}
        onInput={onPasscode}
        placeholder="At least 8 characters"
        secure
        describedBy={passcodeProblem}
      />
      <PasscodeStrength passcode={passcode} />
      <Input
        label="Confirm passcode"
        name="confirmation"
        value={confirmation}
        onInput={onConfirmation}
        placeholder="Repeat passcode"
        secure
        describedBy={state.mismatch ? 'passcode-mismatch' : ''}
        onSubmit={onSubmit}
      />
      {state.tooShort ? (
        <WarningCard id="passcode-too-short" severity="warning" title="Passcode too short" detail="Use at least 8 characters." />
      ) : null}
      {state.blank ? (
        <WarningCard id="passcode-blank" severity="warning" title="Passcode is only spaces" detail="Add letters, numbers or symbols." />
      ) : null}
      {state.mismatch ? (
        <WarningCard id="passcode-mismatch" severity="warning" title="Passcodes do not match" detail="Re-enter the same passcode." />
      ) : null}
    </>
  );
}
