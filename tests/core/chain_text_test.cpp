// Chain-supplied text: hidden and bidirectional control characters, length
// caps, and the look-alike (confusable skeleton) check against the coin.
#include "core/chain/chain_text.h"

#include <gtest/gtest.h>

namespace taloxen::chain {
namespace {

// The cap of 64 is longer than any input here, so a difference between in and out comes from
// cleaning alone. Hidden characters vanish without leaving a gap, a run of whitespace shrinks to
// one space, and undecodable bytes turn into a visible U+FFFD instead of being dropped.
TEST(ChainText, HiddenCharactersAreRemoved) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"plain text stays", "Taloxen Devnet Token", "Taloxen Devnet Token"},
      {"zero-width space", "TLX\u200B", "TLX"},
      {"zero-width joiner and non-joiner", "T\u200DL\u200CX", "TLX"},
      {"word joiner and byte-order mark", "\uFEFFTL\u2060X", "TLX"},
      {"right-to-left override", "\u202EXLT", "XLT"},
      {"embeddings and pop", "\u202Aa\u202Bb\u202Cc\u202Dd", "abcd"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", "abc"},
      {"left-to-right and right-to-left marks", "\u200Ea\u200Fb\u061Cc", "abc"},
      {"soft hyphen", "TL\u00ADX", "TLX"},
      {"C0 and C1 controls", std::string("T\x01L\x7FX") + "\u0085", "TLX"},
      {"tag characters", "TLX\U000E0041\U000E007F", "TLX"},
      {"Hangul fillers and grapheme joiner", "T\u3164L\u115FX\u034F", "TLX"},
      {"variation selectors", "T\uFE0FLX", "TLX"},
      {"line breaks and tabs become one space", "Fake\n\t Token\u2028x", "Fake Token x"},
      {"the ends are trimmed", "  \u00A0TLX \u3000", "TLX"},
      {"bytes that are not UTF-8 become U+FFFD", std::string("T\xFFX"), "T\uFFFDX"},
      {"a truncated sequence becomes U+FFFD", std::string("TLX\xE2\x80"), "TLX\uFFFD"},
      {"non-Latin letters stay", "\u0422L\u0425 \u65E5\u672C", "\u0422L\u0425 \u65E5\u672C"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cleanChainText(row.in, 64), row.out) << row.name;
    // The predicate is also asked directly, with a zero-width space, an override, an isolate and
    // the byte-order mark.
    for (char32_t c : {U'\u200B', U'\u202E', U'\u2066', U'\uFEFF'}) {
      EXPECT_TRUE(isHiddenCharacter(c));
    }
  }
  // Cyrillic Te (U+0422) looks like a Latin T but is visible, so it must not count as hidden.
  // Telling the two apart is left to the look-alike check.
  EXPECT_FALSE(isHiddenCharacter(U'T'));
  EXPECT_FALSE(isHiddenCharacter(U'\u0422'));
}

// The ellipsis counts towards the cap: 17 letters with a cap of 16 become 15 letters plus the
// ellipsis, 16 characters in all. Text exactly at the cap comes back whole.
TEST(ChainText, LengthsAreCappedWithAnEllipsis) {
  struct Row {
    const char* name;
    std::string in;
    std::size_t max;
    std::string out;
  } rows[] = {
      {"a symbol of 16 stays", std::string(16, 'A'), TOKEN_SYMBOL_MAX_CHARACTERS,
       std::string(16, 'A')},
      {"a symbol of 17 is cut", std::string(17, 'A'), TOKEN_SYMBOL_MAX_CHARACTERS,
       std::string(15, 'A') + "\u2026"},
      {"a name of 64 stays", std::string(64, 'n'), TOKEN_NAME_MAX_CHARACTERS, std::string(64, 'n')},
      {"a name of 65 is cut", std::string(65, 'n'), TOKEN_NAME_MAX_CHARACTERS,
       std::string(63, 'n') + "\u2026"},
      // Characters, not bytes: 16 three-byte characters fit.
      {"characters, not bytes",
       [] {
         // U+65E5 takes three bytes in UTF-8, so the text is 48 bytes long but only 16 characters.
         // A cap that counted bytes would cut it.
         std::string s;
         for (int i = 0; i < 16; ++i) s += "\u65E5";
         return s;
       }(),
       TOKEN_SYMBOL_MAX_CHARACTERS,
       [] {
         std::string s;
         for (int i = 0; i < 16; ++i) s += "\u65E5";
         return s;
       }()},
      // Hidden characters do not count, so they cannot push text out.
      {"hidden characters do not count", "TLX" + std::string(40, '\x01'), 3, "TLX"},
      {"no space before the ellipsis", "abc defg", 5, "abc\u2026"},
  };
  // In the last row the cap of 5 leaves room for four characters, "abc ", and the trailing space
  // goes before the ellipsis is added, so the result is only four characters long.
  for (const auto& row : rows) EXPECT_EQ(cleanChainText(row.in, row.max), row.out) << row.name;
}

// The comparison covers the whole text, so a longer name that merely begins with the reference is
// not alike. Text with nothing visible in it never matches.
TEST(ChainText, LookAlikesOfTheCoinAreRecognised) {
  struct Row {
    const char* name;
    std::string text;
    std::string reference;
    bool alike;
  } rows[] = {
      {"the symbol itself", "TLX", "TLX", true},
      {"lower case", "tlx", "TLX", true},
      {"with a zero-width space", "TLX\u200B", "TLX", true},
      {"Cyrillic Te and Ha", "\u0422L\u0425", "TLX", true},
      {"Cyrillic in lower case", "\u0442l\u0445", "TLX", true},
      {"digit one for L", "T1X", "TLX", true},
      {"Greek Tau", "\u03A4LX", "TLX", true},
      {"fullwidth letters", "\uFF34\uFF2C\uFF38", "TLX", true},
      {"reversed by an override, stripped first", "\u202EXLT", "TLX", false},
      {"the coin's name with a digit", "Ta1oxen", "Taloxen", true},
      {"the coin's name with Cyrillic a and o", "T\u0430l\u043Exen", "Taloxen", true},
      {"another symbol", "TDT", "TLX", false},
      {"a longer name", "Taloxen Devnet Token", "Taloxen", false},
      {"empty text", "", "TLX", false},
      {"only hidden characters", "\u200B\u200B", "TLX", false},
  };
  // The override row expects false because, once U+202E is stripped, the stored order XLT is what
  // gets compared, not the TLX a reader would have seen.
  for (const auto& row : rows) EXPECT_EQ(looksLike(row.text, row.reference), row.alike) << row.name;
  EXPECT_EQ(confusableSkeleton("\u0422L\u0425"), confusableSkeleton("TLX"));
}

}  // namespace
}  // namespace taloxen::chain
