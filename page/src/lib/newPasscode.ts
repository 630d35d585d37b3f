// What the new-passcode fields show while typing. The core applies the same
// rules when the passcode is used (length in UTF-16 units, as `length`
// counts; white space as `trim` sees it) and refuses what breaks them.

export interface NewPasscodeState {
  tooShort: boolean;
  blank: boolean;
  mismatch: boolean;
  /** Long enough, not only spaces, and confirmed. */
  acceptable: boolean;
}

export function newPasscodeState(passcode: string, confirmation: string, minLength: number): NewPasscodeState {
  const tooShort = passcode.length > 0 && passcode.length < minLength;
  const blank = passcode.length > 0 && passcode.trim() === '';
  const mismatch = confirmation.length > 0 && confirmation !== passcode;
  return {
    tooShort,
    blank,
    mismatch,
    acceptable: passcode.length >= minLength && !blank && confirmation === passcode,
  };
}
