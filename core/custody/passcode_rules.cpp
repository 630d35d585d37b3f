#include "core/custody/passcode_rules.h"

#include <array>

#include "core/common/errors.h"

namespace taloxen::custody {

namespace {
// The white space beyond ASCII, as UTF-8: no-break space, ogham space mark,
// the en quad to hair space run, line and paragraph separators, narrow
// no-break space, medium mathematical space, ideographic space and the byte
// order mark.
constexpr std::array<std::string_view, 18> kWideSpaces = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
constexpr std::string_view kByteOrderMark = "\uFEFF";

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white-space character at the start of text, else 0.
std::size_t spaceAt(std::string_view text) {
  if (isAsciiSpace(text.front())) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}
}  // namespace

bool isBlankPasscode(std::string_view passcode) {
  while (!passcode.empty()) {
    std::size_t length = spaceAt(passcode);
    if (length == 0) return false;
    passcode.remove_prefix(length);
  }
  return true;
}

void checkNewPasscode(std::string_view passcode) {
  if (isBlankPasscode(passcode)) throw common::UserError(BLANK_PASSCODE_MESSAGE);
}

}  // namespace taloxen::custody
