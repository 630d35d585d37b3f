#pragma once
// Text that a contract or a service on the network chose (token and
// collection names and symbols, metadata, event names) as the wallet may
// store and show it. A scammer controls these texts: invisible and
// bidirectional control characters could hide or reverse what sits beside
// them, and look-alike letters can copy the network's own coin.
#include <cstddef>
#include <string>
#include <string_view>

namespace taloxen::chain {

// Longest stored token name and symbol, in characters (code points).
inline constexpr std::size_t TOKEN_NAME_MAX_CHARACTERS = 64;
inline constexpr std::size_t TOKEN_SYMBOL_MAX_CHARACTERS = 16;
// Longest other chain-supplied line (event names, metadata attributes).
inline constexpr std::size_t CHAIN_TEXT_MAX_CHARACTERS = 256;
// A collectible's metadata name and description.
inline constexpr std::size_t NFT_NAME_MAX_CHARACTERS = 128;
inline constexpr std::size_t NFT_DESCRIPTION_MAX_CHARACTERS = 2000;

// Characters that draw nothing themselves but can hide, join or reorder the
// text around them: controls (Cc), format characters (Cf: zero-width
// spaces and joiners, the bidirectional embeddings, overrides, isolates and
// marks, the byte-order mark, tags), line and paragraph separators, and
// the invisible fillers and joiners that are letters or marks by category
// (U+034F, U+115F, U+1160, U+3164, U+FFA0, variation selectors).
bool isHiddenCharacter(char32_t c);

// The text as stored and shown: bytes that are not UTF-8 become U+FFFD,
// hidden characters are removed (white-space controls such as a newline or a
// tab become a space), runs of spaces become one, the ends are trimmed, and
// a text longer than maxCharacters keeps maxCharacters - 1 characters and
// ends with "…".
std::string cleanChainText(std::string_view text, std::size_t maxCharacters);

// The confusable skeleton of the text (Unicode TR39, through ICU's spoof
// checker): two texts with the same skeleton look alike.
std::string confusableSkeleton(std::string_view text);

// Whether the text, once cleaned, reads as `reference`: the same skeleton
// in lower case or in upper case ("ТLХ" in Cyrillic, "T1X" and "tlx" all
// read as "TLX"). Empty texts never match.
bool looksLike(std::string_view text, std::string_view reference);

}  // namespace taloxen::chain
