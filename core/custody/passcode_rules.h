#pragma once
// Rules for a passcode the user chooses now (a new wallet passcode, a
// recovery kit's passcode). Passcodes chosen before are never refused on
// reading, so nobody is locked out of what they already stored.
#include <string_view>

namespace taloxen::custody {

inline constexpr const char* BLANK_PASSCODE_MESSAGE = "Passcode cannot be only spaces.";

// True when every character is white space (the characters the page's
// String.prototype.trim drops), including for the empty text.
bool isBlankPasscode(std::string_view passcode);

// Fails with BLANK_PASSCODE_MESSAGE for a blank passcode.
void checkNewPasscode(std::string_view passcode);

}  // namespace taloxen::custody
