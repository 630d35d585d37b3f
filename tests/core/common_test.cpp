#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/bytes.h"
#include "core/common/js_number.h"
#include "core/common/json.h"
#include "core/crypto/keccak.h"

using namespace taloxen;

TEST(JsonStringify, MatchesBrowserOutput) {
  common::OrderedJson record;
  record["version"] = 1;
  record["ratio"] = 2.0;  // a whole double prints without ".0"
  record["half"] = 0.5;
  record["url"] = "https://a.example/x";  // "/" is not escaped
  record["label"] = "Größe ✓";            // non-ASCII is kept as it is
  record["quote"] = "a\"b\n";
  record["list"] = common::OrderedJson::array({1, 2.5, nullptr, true});
  EXPECT_EQ(common::jsonStringify(record),
            R"({"version":1,"ratio":2,"half":0.5,"url":"https://a.example/x","label":"Größe ✓",)"
            R"("quote":"a\"b\n","list":[1,2.5,null,true]})");
  EXPECT_EQ(common::jsonStringifyIndented(common::OrderedJson{{"a", 1}, {"b", {1, 2}}}, 2),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

// Text that a node, a contract or a file hands in may hold any bytes; JSON
// out of the wallet is always UTF-8, so such bytes print as U+FFFD instead
// of failing the whole answer, event or record.
TEST(JsonStringify, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string expected;
  };
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"Gr\xC3\xB6\xC3\x9F"
                "e \xF0\x9F\x98\x80",
                "Gr\xC3\xB6\xC3\x9F"
                "e \xF0\x9F\x98\x80"},
           Case{"\xFF\xFE", fffd + fffd},  // a garbled node answer
           Case{"a\xC0\xAF"
                "b",
                "a" + fffd + fffd + "b"},                        // overlong "/"
           Case{"\xED\xA0\x80", fffd + fffd + fffd},             // a lone surrogate
           Case{"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
           Case{"\xE2\x82", fffd + fffd},                        // cut short
           Case{"\xE2\x82\xAC", "\xE2\x82\xAC"},                 // the euro sign itself
       }) {
    EXPECT_EQ(common::validUtf8(c.text), c.expected);
    EXPECT_EQ(common::isValidUtf8(c.text), c.text == c.expected);
    common::OrderedJson record;
    record["k" + c.text] = common::OrderedJson::array({c.text});
    std::string expectedJson = "{\"k" + c.expected + "\":[\"" + c.expected + "\"]}";
    EXPECT_EQ(common::jsonStringify(record), expectedJson);
    EXPECT_EQ(common::jsonStringify(common::Json::parse(common::jsonStringify(record))),
              expectedJson);
    // Ordered records handed on to the bridge take the same way.
    EXPECT_EQ(common::toPlain(record)["k" + c.expected][0], c.expected);
    common::SecretJson secret = common::SecretJson::array({common::toSecureString(c.text)});
    EXPECT_EQ(common::view(common::jsonStringify(secret)), "[\"" + c.expected + "\"]");
  }
}

// Copying, comparing and printing JSON recurse once per level, so text from
// outside is refused by depth before it is parsed.
TEST(JsonDepth, OutsideTextDeeperThanTheLimitIsRefusedBeforeParsing) {
  auto nested = [](std::size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  const std::size_t limit = common::MAX_JSON_DEPTH;
  struct Case {
    std::string text;
    bool refused;
  };
  for (const Case& c : {
           Case{nested(limit, "[", "]"), false},
           Case{nested(limit + 1, "[", "]"), true},
           Case{nested(limit, "{\"a\":", "}"), false},
           Case{nested(limit + 1, "{\"a\":", "}"), true},
           Case{nested(100000, "[", "]"), true},
           // Brackets inside strings (escaped quotes included) do not count.
           Case{"[\"" + std::string(100000, '[') + "\\\"\"]", false},
           Case{"{\"\\\"[[[\":" + nested(limit - 1, "[", "]") + "}", false},
           // Closing brackets give the levels back.
           Case{nested(limit, "[", "]") + "," + nested(limit, "[", "]"), false},
       }) {
    if (c.refused) {
      EXPECT_THROW(common::requireJsonDepth(c.text), common::JsonTooDeepError)
          << c.text.substr(0, 40);
      EXPECT_TRUE(common::parseOutsideJsonOrDiscarded(c.text).is_discarded());
    } else {
      EXPECT_NO_THROW(common::requireJsonDepth(c.text)) << c.text.substr(0, 40);
    }
  }
  EXPECT_EQ(common::parseOutsideJson("[[1]]"), common::Json::parse("[[1]]"));
  EXPECT_EQ(common::JsonTooDeepError().what(),
            std::string("JSON is nested deeper than 256 levels."));
}

TEST(JsNumber, ConvertsLikeNumberOfText) {
  struct Case {
    const char* text;
    double expected;  // NaN expected when isnan
  };
  const double nan = std::nan("");
  for (const Case& c : {Case{"", 0},
                        Case{"  ", 0},
                        Case{"42", 42},
                        Case{"-3", -3},
                        Case{"+2.5", 2.5},
                        Case{".5", 0.5},
                        Case{"5.", 5},
                        Case{"1e3", 1000},
                        Case{"1E-2", 0.01},
                        Case{"0x1f", 31},
                        Case{"0b101", 5},
                        Case{"0o17", 15},
                        Case{"abc", nan},
                        Case{"1,5", nan},
                        Case{"1e", nan},
                        Case{"-0x10", nan},
                        Case{"inf", nan},
                        Case{"Infinity", INFINITY},
                        Case{"-Infinity", -INFINITY},
                        Case{"1e400", INFINITY},
                        Case{"12px", nan},
                        Case{".", nan}}) {
    double got = common::jsNumber(c.text);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << "'" << c.text << "' gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << "'" << c.text << "'";
    }
  }
}

TEST(JsNumber, ExactWholeNumbersOnly) {
  struct Case {
    double value;
    std::optional<std::int64_t> expected;
  };
  for (const auto& c :
       {Case{0, 0}, Case{-3, -3}, Case{84137, 84137}, Case{9007199254740992.0, 9007199254740992LL},
        Case{-9007199254740992.0, -9007199254740992LL}, Case{9007199254740994.0, std::nullopt},
        Case{1e300, std::nullopt}, Case{-1e300, std::nullopt}, Case{1.5, std::nullopt},
        Case{INFINITY, std::nullopt}, Case{NAN, std::nullopt}}) {
    EXPECT_EQ(common::exactWholeNumber(c.value), c.expected) << c.value;
  }
}

TEST(Hex, StrictDecoding) {
  common::Bytes out;
  EXPECT_TRUE(common::decodeHex("0xABcd", out));
  EXPECT_EQ(common::toPrefixedHex(out), "0xabcd");
  EXPECT_TRUE(common::decodeHex("", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(common::decodeHex("0xabc", out));
  EXPECT_FALSE(common::decodeHex("0xzz", out));
  EXPECT_FALSE(common::decodeHex("0xab", out, /*allowPrefix=*/false));
}

TEST(Keccak256, KnownDigestsAndIncrementalUpdates) {
  EXPECT_EQ(common::toHex(crypto::keccak256Bytes({})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(common::toHex(crypto::keccak256Bytes(common::asBytes("abc"))),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // Absorbing in uneven pieces across the 136-byte block edge gives the same digest.
  std::string text(1000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  auto whole = crypto::keccak256(common::asBytes(text));
  for (std::size_t piece : {1u, 7u, 135u, 136u, 137u, 500u}) {
    crypto::Keccak256 sponge;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      sponge.update(common::asBytes(std::string_view(text).substr(at, piece)));
    }
    EXPECT_EQ(sponge.finish(), whole) << "piece " << piece;
  }
}

// ---- Secret text --------------------------------------------------------------------

namespace {

// True when the text's bytes lie inside the string object itself (the small
// buffer), where no allocator ever wipes them.
bool heldInsideTheObject(const common::SecureString& text) {
  auto begin = reinterpret_cast<std::uintptr_t>(&text);
  auto at = reinterpret_cast<std::uintptr_t>(text.data());
  return at >= begin && at < begin + sizeof text;
}

// Counts released wiping-allocator blocks that still held the probe text at
// the moment they were released (just before the wipe).
std::atomic<int> probeSightings{0};
constexpr std::string_view kProbe = "pass-9Qz";  // short: small-string territory
void lookForProbe(const void* block, std::size_t bytes) {
  std::string_view seen(static_cast<const char*>(block), bytes);
  if (seen.find(kProbe) != std::string_view::npos) ++probeSightings;
}

}  // namespace

// Short passcodes are the ones a standard string keeps inside itself. Every
// way the code makes or hands on secret text must leave it in the wiping
// allocator's heap buffer.
TEST(SecureString, ShortTextNeverLivesInsideTheObject) {
  using common::SecureString;
  const std::string_view probe = kProbe;
  SecureString moved(probe);
  SecureString takenFrom(probe);
  SecureString movedFrom(probe);
  SecureString sink(std::move(movedFrom));
  SecureString assigned;
  assigned = SecureString("x");
  std::map<std::string, SecureString> byKey;
  byKey["slot"] = common::toSecureString(probe);
  common::SecretJson object = common::SecretJson::parse(R"({"passcode":"pass-9Qz"})");

  struct Case {
    const char* how;
    std::function<SecureString()> make;
  };
  std::vector<Case> cases = {
      {"empty", [] { return SecureString(); }},
      {"from a literal", [] { return SecureString("pass-9Qz"); }},
      {"from a view", [&] { return common::toSecureString(probe); }},
      {"from a pointer and length", [&] { return SecureString(probe.data(), probe.size()); }},
      {"from iterators", [&] { return SecureString(probe.begin(), probe.end()); }},
      {"copied", [&] { return SecureString(moved); }},
      {"moved", [&] { return SecureString(std::move(takenFrom)); }},
      {"left behind by a move, then reused",
       [&] {
         movedFrom += probe;
         return std::move(movedFrom);
       }},
      {"assigned a short text",
       [&] {
         assigned = probe;
         return assigned;
       }},
      {"shrunk",
       [&] {
         SecureString text(probe);
         text.shrink_to_fit();
         return text;
       }},
      {"cut with substr", [&] { return SecureString("xx-pass-9Qz").substr(3); }},
      {"a map value", [&] { return byKey["slot"]; }},
      {"read from secret JSON", [&] { return object["passcode"].get<SecureString>(); }},
      {"written as secret JSON", [&] { return common::jsonStringify(common::SecretJson(7)); }},
  };
  for (const auto& c : cases) {
    SecureString text = c.make();
    EXPECT_FALSE(heldInsideTheObject(text)) << c.how;
    EXPECT_GE(text.capacity(), SecureString::MIN_CAPACITY) << c.how;
  }
  // The objects the cases drew from, and the small buffer of the moved-from.
  EXPECT_FALSE(heldInsideTheObject(movedFrom));
  EXPECT_FALSE(heldInsideTheObject(byKey["slot"]));
  EXPECT_FALSE(heldInsideTheObject(object["passcode"].get_ref<const SecureString&>()));
  EXPECT_EQ(sink, "pass-9Qz");
}

// The wipe itself: a short passcode, held as a map value (whose node no
// wiping allocator owns) and in secret JSON, is released through the wiping
// allocator, which zeroes the block. With the text inside the object it would
// never reach the allocator and stay behind in freed memory.
TEST(SecureString, ShortPasscodesReachTheWipe) {
  struct Case {
    const char* how;
    std::function<void()> holdAndDrop;
  } cases[] = {
      {"a local", [] { common::SecureString text(kProbe); }},
      {"a map value",
       [] {
         std::map<std::string, common::SecureString> passcodes;
         passcodes["primary"] = common::toSecureString(kProbe);
       }},
      {"a moved-into optional",
       [] {
         std::optional<common::SecureString> held;
         held = common::toSecureString(kProbe);
       }},
      {"a secret JSON string",
       [] { auto parsed = common::SecretJson::parse(R"({"passcode":"pass-9Qz"})"); }},
  };
  common::wipeObserver = &lookForProbe;
  for (const auto& c : cases) {
    probeSightings = 0;
    c.holdAndDrop();
    EXPECT_GE(probeSightings.load(), 1) << c.how << ": never released through the wipe";
  }
  common::wipeObserver = nullptr;
}
