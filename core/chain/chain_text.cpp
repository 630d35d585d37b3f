/*
 * Cleans text of foreign origin for display and tells whether it imitates a reference text. Work
 * on single characters runs on UTF-32 from decode, while ICU's case and normalization calls take
 * UTF-16, so small converters link the two. looksLike is the full path: both texts are cleaned,
 * brought to compatibility form, then compared by skeleton in lower and upper case. When an ICU
 * call on the text fails, the step hands back its input unchanged; a spoof checker that cannot be
 * opened throws instead.
 */
#include "core/chain/chain_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace taloxen::chain {

namespace {

std::u32string decode(std::string_view text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU counts in 32-bit signed integers, so text beyond INT32_MAX bytes is left out rather than
  // overflowing the index.
  auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append(std::string& out, char32_t c) {
  char buffer[4];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  // Set for values UTF-8 cannot hold, such as a lone surrogate that fromUtf16 read; U+FFFD is
  // written in its place.
  if (error) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(buffer, static_cast<std::size_t>(length));
  }
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  for (char32_t c : decode(text)) {
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string fromUtf16(const std::u16string& text) {
  std::string out;
  std::int32_t i = 0;
  auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, length, c);
    append(out, static_cast<char32_t>(c));
  }
  return out;
}

struct SpoofCheckerDeleter {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One checker per thread: a checker is not safe to share while it works.
USpoofChecker& spoofChecker() {
  // Opened on a thread's first use and closed when that thread ends. If opening throws, the
  // variable stays uninitialized and the next call tries again.
  thread_local std::unique_ptr<USpoofChecker, SpoofCheckerDeleter> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    if (U_FAILURE(status) || !opened) throw std::runtime_error("confusable data unavailable");
    return std::unique_ptr<USpoofChecker, SpoofCheckerDeleter>(opened);
  }();
  return *checker;
}

std::string changeCase(std::string_view text, bool upper) {
  std::u16string in = toUtf16(text);
  // Changing case can lengthen text, as "ß" becomes "SS", so three units are reserved for each one
  // read.
  std::u16string out(in.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto source = reinterpret_cast<const UChar*>(in.data());
  auto target = reinterpret_cast<UChar*>(out.data());
  auto capacity = static_cast<std::int32_t>(out.size());
  auto length = static_cast<std::int32_t>(in.size());
  std::int32_t written = upper ? u_strToUpper(target, capacity, source, length, "", &status)
                               : u_strToLower(target, capacity, source, length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return fromUtf16(out);
}

}  // namespace

bool isHiddenCharacter(char32_t c) {
  switch (c) {
    case 0x034F:  // combining grapheme joiner
    case 0x115F:  // Hangul choseong filler
    case 0x1160:  // Hangul jungseong filler
    case 0x3164:  // Hangul filler
    case 0xFFA0:  // halfwidth Hangul filler
      return true;
    default:
      break;
  }
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

std::string cleanChainText(std::string_view text, std::size_t maxCharacters) {
  std::u32string kept;
  bool space = false;
  for (char32_t c : decode(text)) {
    // White space is tested first because tabs and newlines are also control characters: dropped
    // as hidden, they would join the words around them.
    bool whiteSpace = u_isUWhiteSpace(static_cast<UChar32>(c));
    if (!whiteSpace && isHiddenCharacter(c)) continue;
    if (whiteSpace) {
      // A space is only remembered here and written before the next kept character, so none leads
      // or trails: "  a   b " gives "a b".
      space = !kept.empty();
      continue;
    }
    if (space) kept.push_back(U' ');
    space = false;
    kept.push_back(c);
  }
  // Must precede the cut below, where maxCharacters - 1 would wrap around for 0.
  if (maxCharacters == 0) return {};
  // For example, "ab cdef" with a limit of 4 is cut to "ab ", loses the space and becomes "ab…".
  if (kept.size() > maxCharacters) {
    kept.resize(maxCharacters - 1);
    while (!kept.empty() && kept.back() == U' ') kept.pop_back();
    kept.push_back(U'\u2026');
  }
  std::string out;
  for (char32_t c : kept) append(out, c);
  return out;
}

std::string confusableSkeleton(std::string_view text) {
  std::string source(text);
  UErrorCode status = U_ZERO_ERROR;
  // The first call has no buffer and only measures, so the overflow status is its expected
  // outcome, not a failure.
  std::int32_t needed =
      uspoof_getSkeletonUTF8(&spoofChecker(), 0, source.c_str(),
                             static_cast<std::int32_t>(source.size()), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return source;
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  status = U_ZERO_ERROR;
  std::int32_t written = uspoof_getSkeletonUTF8(
      &spoofChecker(), 0, source.c_str(), static_cast<std::int32_t>(source.size()), buffer.data(),
      static_cast<std::int32_t>(buffer.size()), &status);
  if (U_FAILURE(status)) return source;
  return std::string(buffer.data(), static_cast<std::size_t>(written));
}

namespace {

// Compatibility forms (fullwidth and mathematical letters, ligatures) as the
// plain letters they stand for; the confusable skeleton leaves them apart.
std::string compatibilityForm(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return text;
  std::u16string in = toUtf16(text);
  std::u16string out(in.size() * 4 + 8, u'\0');
  std::int32_t written = unorm2_normalize(
      nfkc, reinterpret_cast<const UChar*>(in.data()), static_cast<std::int32_t>(in.size()),
      reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<std::size_t>(written));
  return fromUtf16(out);
}

}  // namespace

bool looksLike(std::string_view text, std::string_view reference) {
  std::string a = compatibilityForm(cleanChainText(text, 1024));
  std::string b = compatibilityForm(cleanChainText(reference, 1024));
  // Without this, two texts that clean to nothing would have equal skeletons and match.
  if (a.empty() || b.empty()) return false;
  // Neither case alone is enough: 1 shares its skeleton with l but not with L, so "T1X" meets
  // "TLX" in the lower-case pass only.
  for (bool upper : {false, true}) {
    if (confusableSkeleton(changeCase(a, upper)) == confusableSkeleton(changeCase(b, upper)))
      return true;
  }
  return false;
}

}  // namespace taloxen::chain
