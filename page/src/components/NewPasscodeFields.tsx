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
  return (
    <>
      <Input
        label={label}
        name="passcode"
        value={passcode}
        onInput={onPasscode}
        placeholder="At least 8 characters"
        secure
      />
      <PasscodeStrength passcode={passcode} />
      <Input
        label="Confirm passcode"
        name="confirmation"
        value={confirmation}
        onInput={onConfirmation}
        placeholder="Repeat passcode"
        secure
        onSubmit={onSubmit}
      />
      {state.tooShort ? (
        <WarningCard severity="warning" title="Passcode too short" detail="Use at least 8 characters." />
      ) : null}
      {state.blank ? (
        <WarningCard severity="warning" title="Passcode is only spaces" detail="Add letters, numbers or symbols." />
      ) : null}
      {state.mismatch ? (
        <WarningCard severity="warning" title="Passcodes do not match" detail="Re-enter the same passcode." />
      ) : null}
    </>
  );
}
