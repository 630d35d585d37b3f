import { Input } from './Input';
import { WarningCard } from './WarningCard';

/** A new wallet passcode typed twice, with the too-short and mismatch warnings. */
export function NewPasscodeFields({
  label,
  passcode,
  confirmation,
  onPasscode,
  onConfirmation,
  minLength,
}: {
  label: string;
  passcode: string;
  confirmation: string;
  onPasscode: (value: string) => void;
  onConfirmation: (value: string) => void;
  minLength: number;
}) {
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
      <Input
        label="Confirm passcode"
        name="confirmation"
        value={confirmation}
        onInput={onConfirmation}
        placeholder="Repeat passcode"
        secure
      />
      {passcode.length > 0 && passcode.length < minLength ? (
        <WarningCard severity="warning" title="Passcode too short" detail="Use at least 8 characters." />
      ) : null}
      {confirmation.length > 0 && confirmation !== passcode ? (
        <WarningCard severity="warning" title="Passcodes do not match" detail="Re-enter the same passcode." />
      ) : null}
    </>
  );
}
