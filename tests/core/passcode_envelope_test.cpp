// The passcode envelope: exact stored form, round trips, tag failures, the
// passcode and UTF-16 rules, and the limits on parameters read back from a
// stored envelope.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/common/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/custody/passcode_envelope.h"

using namespace taloxen;
using custody::DEFAULT_PASSCODE_SCRYPT_PARAMS;

namespace {
// Cheap parameters for tests that are not about the work factor.
constexpr crypto::ScryptParams kFast{1024, 8, 1, 32};
constexpr const char* kAad = "taloxen.wallet.encrypted-profile.v1:84138:mldsa65";

common::Bytes counting(std::size_t n, std::uint8_t start = 0) {
  common::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const common::UserError& error) {
    return error.what();
  }
  return "(no error)";
}

std::string plainOf(const common::SecureString& text) {
  return std::string(text.begin(), text.end());
}
}  // namespace

// Fixed salt and nonce; the expected ciphertext comes from @noble/hashes'
// scrypt and @noble/ciphers' AES-GCM over the same UTF-8 bytes.
TEST(PasscodeEnvelope, KnownAnswerAndStoredForm) {
  common::Bytes salt = counting(16);
  common::Bytes nonce = counting(12, 0xa0);
  custody::PasscodeEnvelope envelope =
      custody::encryptStringWithPasscode(R"({"version":2,"note":"ünïcode ✓"})", "pässwört🔑",
                                         {.salt = salt, .nonce = nonce, .aad = kAad, .kdf = kFast});
  EXPECT_EQ(
      common::jsonStringify(custody::passcodeEnvelopeToJson(envelope)),
      R"({"algorithm":"AES-256-GCM","kdf":{"name":"scrypt",)"
      R"("salt":"0x000102030405060708090a0b0c0d0e0f","N":1024,"r":8,"p":1,"dkLen":32},)"
      R"("nonce":"0xa0a1a2a3a4a5a6a7a8a9aaab","ciphertext":"0x55a01601dc54aee2f98383fe44ace7a4)"
      R"(019da5c4dd8485730f1954dffc2fbec444a8598f4342ad813f38d4c2334faf502d9e4a87"})");
  // Hex salt and nonce give the same envelope.
  custody::PasscodeEnvelope fromHex = custody::encryptStringWithPasscode(
      R"({"version":2,"note":"ünïcode ✓"})", "pässwört🔑",
      {.salt = std::string_view("0x000102030405060708090a0b0c0d0e0f"),
       .nonce = std::string_view("0xa0a1a2a3a4a5a6a7a8a9aaab"),
       .aad = kAad,
       .kdf = kFast});
  EXPECT_EQ(fromHex.ciphertext, envelope.ciphertext);
}

TEST(PasscodeEnvelope, DefaultParametersRoundTripAndFreshRandomness) {
  EXPECT_EQ(DEFAULT_PASSCODE_SCRYPT_PARAMS.N, 32768u);
  EXPECT_EQ(DEFAULT_PASSCODE_SCRYPT_PARAMS.r, 8u);
  EXPECT_EQ(DEFAULT_PASSCODE_SCRYPT_PARAMS.p, 1u);
  EXPECT_EQ(DEFAULT_PASSCODE_SCRYPT_PARAMS.dkLen, 32u);
  const std::string profile = R"({"version":2,"chainId":84138})";
  custody::PasscodeEnvelope first =
      custody::encryptStringWithPasscode(profile, "correct horse", {.aad = kAad});
  custody::PasscodeEnvelope second =
      custody::encryptStringWithPasscode(profile, "correct horse", {.aad = kAad});
  EXPECT_EQ(first.kdf.N, 32768u);
  EXPECT_EQ(first.kdf.salt.size(), 2u + 32u);
  EXPECT_EQ(first.nonce.size(), 2u + 24u);
  EXPECT_NE(first.kdf.salt, second.kdf.salt);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.ciphertext, second.ciphertext);
  // Read back through the stored JSON form, as unlock does.
  common::OrderedJson stored =
      common::OrderedJson::parse(common::jsonStringify(custody::passcodeEnvelopeToJson(first)));
  EXPECT_EQ(plainOf(custody::decryptStringWithPasscode(stored, "correct horse", {.aad = kAad})),
            profile);
}

TEST(PasscodeEnvelope, WrongPasscodeOrAssociatedDataIsAWrongPasscode) {
  custody::PasscodeEnvelope envelope =
      custody::encryptStringWithPasscode("secret", "correct horse", {.aad = kAad, .kdf = kFast});
  EXPECT_EQ(plainOf(custody::decryptStringWithPasscode(envelope, "correct horse", {.aad = kAad})),
            "secret");
  EXPECT_THROW(custody::decryptStringWithPasscode(envelope, "correct horsE", {.aad = kAad}),
               custody::WrongPasscodeError);
  // The person who typed the passcode reads this, not the cipher's words.
  EXPECT_EQ(errorOf([&] {
              custody::decryptStringWithPasscode(envelope, "correct horsE", {.aad = kAad});
            }),
            "Wrong passcode. Check it and try again.");
  // The chain id inside the associated data binds the record to its preview.
  EXPECT_THROW(
      custody::decryptStringWithPasscode(
          envelope, "correct horse", {.aad = "taloxen.wallet.encrypted-profile.v1:84139:mldsa65"}),
      custody::WrongPasscodeError);
  EXPECT_THROW(custody::decryptStringWithPasscode(envelope, "correct horse"),
               custody::WrongPasscodeError);
  custody::PasscodeEnvelope tampered = envelope;
  tampered.ciphertext[5] = tampered.ciphertext[5] == '0' ? '1' : '0';
  EXPECT_THROW(custody::decryptStringWithPasscode(tampered, "correct horse", {.aad = kAad}),
               custody::WrongPasscodeError);
  tampered = envelope;
  tampered.kdf.salt[3] = tampered.kdf.salt[3] == '0' ? '1' : '0';
  EXPECT_THROW(custody::decryptStringWithPasscode(tampered, "correct horse", {.aad = kAad}),
               custody::WrongPasscodeError);
  // Without associated data on both sides it opens.
  custody::PasscodeEnvelope noAad =
      custody::encryptStringWithPasscode("", "correct horse", {.kdf = kFast});
  EXPECT_EQ(plainOf(custody::decryptStringWithPasscode(noAad, "correct horse")), "");
}

TEST(PasscodeEnvelope, PasscodeLengthCountsUtf16Units) {
  const std::string shortMessage = "Backup passcode must be at least 8 characters.";
  struct Case {
    std::string passcode;
    std::size_t units;
  };
  const std::string highSurrogate = "\xED\xA0\xBD";  // U+D83D as a three-byte sequence
  const std::string lowSurrogate = "\xED\xB4\x91";   // U+DD11
  for (const Case& c : {
           Case{"1234567", 7},
           Case{"12345678", 8},
           Case{"ééééééé", 7},  // 14 bytes, 7 units
           Case{"🔑🔑🔑", 6},      // each key is a surrogate pair
           Case{"🔑🔑🔑🔑", 8},
           Case{highSurrogate + lowSurrogate + "123456", 8},  // a pair sent as two sequences
           Case{"", 0},
       }) {
    EXPECT_EQ(custody::utf16Length(c.passcode), c.units) << c.passcode;
    std::string error =
        errorOf([&] { custody::encryptStringWithPasscode("x", c.passcode, {.kdf = kFast}); });
    EXPECT_EQ(error, c.units < 8 ? shortMessage : "(no error)") << c.passcode;
  }
  custody::PasscodeEnvelope envelope =
      custody::encryptStringWithPasscode("x", "12345678", {.kdf = kFast});
  EXPECT_EQ(errorOf([&] { custody::decryptStringWithPasscode(envelope, "1234567"); }),
            shortMessage);
}

TEST(PasscodeEnvelope, StrictUtf8AboutSurrogates) {
  const std::string high = "\xED\xA0\xBD";
  const std::string low = "\xED\xB4\x91";
  // A pair written as two three-byte sequences encodes as the four-byte form.
  common::SecureBytes pair = custody::encodeUtf8Strict("a" + high + low + "b");
  EXPECT_EQ(common::toHex(pair), common::toHex(common::asBytes("a🔑b")));
  EXPECT_EQ(common::toHex(custody::encodeUtf8Strict("a🔑b")), common::toHex(common::asBytes("a🔑b")));

  const std::string invalid = "Invalid UTF-16 surrogate pair.";
  for (const std::string& text : {
           "abcdefgh" + high,                    // high surrogate at the end
           "abcd" + high + "efgh",               // high surrogate followed by a letter
           "abcd" + high + high + low + "efgh",  // high surrogate followed by another high
           "abcd" + low + "efgh",                // lone low surrogate
           std::string("abcdefgh\xff"),          // not UTF-8 at all
           std::string("abcdefgh\xc0\xaf"),      // overlong "/"
           std::string("abcdefgh\xe2\x82"),      // truncated sequence
       }) {
    EXPECT_EQ(errorOf([&] { custody::encodeUtf8Strict(text); }), invalid);
    EXPECT_EQ(errorOf([&] { custody::encryptStringWithPasscode("x", text, {.kdf = kFast}); }),
              invalid);
    EXPECT_EQ(
        errorOf([&] { custody::encryptStringWithPasscode(text, "12345678", {.kdf = kFast}); }),
        invalid);
  }
  // The same passcode in either surrogate form derives the same key.
  custody::PasscodeEnvelope envelope =
      custody::encryptStringWithPasscode("x", "pass🔑word", {.kdf = kFast});
  EXPECT_EQ(plainOf(custody::decryptStringWithPasscode(envelope, "pass" + high + low + "word")),
            "x");
}

TEST(PasscodeEnvelope, SaltAndNonceLengths) {
  struct Case {
    custody::EncryptWithPasscodeOptions options;
    const char* error;
  };
  common::Bytes salt15 = counting(15), salt16 = counting(16), nonce12 = counting(12),
                nonce16 = counting(16);
  std::vector<Case> cases = {
      {{.salt = salt15, .nonce = nonce12, .kdf = kFast}, "salt must be 16 bytes, got 15"},
      {{.salt = salt16, .nonce = nonce16, .kdf = kFast}, "nonce must be 12 bytes, got 16"},
      {{.salt = std::string_view("0x00"), .kdf = kFast}, "salt must be 16 bytes, got 1"},
      {{.salt = std::string_view("000102030405060708090a0b0c0d0e0f"), .kdf = kFast},
       "salt must start with 0x"},
      {{.nonce = std::string_view("0x0"), .kdf = kFast},
       "nonce must have an even number of hex characters"},
      {{.nonce = std::string_view("0xgg"), .kdf = kFast}, "nonce contains non-hex characters"},
      {{.kdf = crypto::ScryptParams{1024, 8, 1, 16}}, "Unsupported backup KDF."},
      {{.kdf = crypto::ScryptParams{1000, 8, 1, 32}}, "Unsupported backup KDF."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { custody::encryptStringWithPasscode("x", "12345678", c.options); }),
              c.error);
  }
}

// Stored envelopes come from files and the vault: a crafted one must not make
// unlock allocate gigabytes or run for minutes.
TEST(PasscodeEnvelope, StoredParametersAreBounded) {
  custody::PasscodeEnvelope good =
      custody::encryptStringWithPasscode("secret", "12345678", {.kdf = kFast});
  const common::OrderedJson base = custody::passcodeEnvelopeToJson(good);
  ASSERT_EQ(plainOf(custody::decryptStringWithPasscode(base, "12345678")), "secret");

  struct Case {
    std::function<void(common::OrderedJson&)> edit;
    const char* error;
  };
  const char* kdf = "Unsupported backup KDF.";
  const char* costly =
      "This backup's key derivation would need more than 256 MiB of memory or several seconds of "
      "work (scrypt N x r x p above 2^22). It was not made by Taloxen Wallet and is refused.";
  std::vector<Case> cases = {
      {[](auto& j) { j["algorithm"] = "AES-128-GCM"; }, "Unsupported backup cipher."},
      {[](auto& j) { j.erase("algorithm"); }, "Unsupported backup cipher."},
      {[](auto& j) { j["kdf"]["name"] = "pbkdf2"; }, kdf},
      {[](auto& j) { j.erase("kdf"); }, kdf},
      {[](auto& j) { j["kdf"]["N"] = 1 << 21; }, kdf},
      {[](auto& j) { j["kdf"]["N"] = 1000; }, kdf},
      {[](auto& j) { j["kdf"]["N"] = 0; }, kdf},
      {[](auto& j) { j["kdf"]["N"] = -32768; }, kdf},
      {[](auto& j) { j["kdf"]["N"] = 1024.5; }, kdf},
      {[](auto& j) { j["kdf"]["N"] = "1024"; }, kdf},
      {[](auto& j) { j["kdf"]["r"] = 65; }, kdf},
      {[](auto& j) {
         j["kdf"]["r"] = 16;
         j["kdf"]["N"] = 1 << 20;
       },
       kdf},                                      // 2 GiB
      {[](auto& j) { j["kdf"]["p"] = 9; }, kdf},  // r*p = 72
      {[](auto& j) { j["kdf"]["p"] = 0; }, kdf},
      {[](auto& j) { j["kdf"]["dkLen"] = 64; }, kdf},
      {[](auto& j) { j["kdf"].erase("dkLen"); }, kdf},
      {[](auto& j) { j["kdf"]["salt"] = 5; }, kdf},
      // Well-formed but too costly: within scrypt's own limits, beyond what
      // a kit may ask (memory 128 x r x N, work N x r x p).
      {[](auto& j) {
         j["kdf"]["N"] = 1 << 20;
         j["kdf"]["p"] = 8;
       },
       costly},  // 1 GiB and 2^26
      {[](auto& j) {
         j["kdf"]["N"] = 1 << 19;
         j["kdf"]["r"] = 16;
       },
       costly},  // 1 GiB
      {[](auto& j) {
         j["kdf"]["N"] = 1 << 18;
         j["kdf"]["p"] = 4;
       },
       costly},  // 256 MiB, but 2^23
      {[](auto& j) {
         j["kdf"]["r"] = 1;
         j["kdf"]["p"] = 64;
         j["kdf"]["N"] = 1 << 17;
       },
       costly},  // little memory, 2^23
      // Each malformed field says which it is.
      {[](auto& j) { j["kdf"]["salt"] = "0x000102030405060708090a0b0c0d0e"; },
       "salt must be 16 bytes, got 15"},
      {[](auto& j) { j["nonce"] = "0x000102030405060708090a"; }, "nonce must be 12 bytes, got 11"},
      {[](auto& j) { j["ciphertext"] = "0x000102030405060708090a0b0c0d0e"; },
       "ciphertext must be at least 16 bytes (the authentication tag), got 15"},
      {[](auto& j) { j["ciphertext"] = "00"; }, "ciphertext must start with 0x"},
      {[](auto& j) { j["kdf"]["salt"] = "0x0g"; }, "salt contains non-hex characters"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    common::OrderedJson edited = base;
    cases[i].edit(edited);
    EXPECT_EQ(errorOf([&] { custody::decryptStringWithPasscode(edited, "12345678"); }),
              cases[i].error)
        << i;
  }
  // The edges of the cost bounds.
  struct Cost {
    crypto::ScryptParams params;
    bool accepted;
  } costs[] = {
      {DEFAULT_PASSCODE_SCRYPT_PARAMS, true},
      {{1 << 18, 8, 2, 32}, true},   // 256 MiB, 2^22
      {{1 << 17, 8, 4, 32}, true},   // 128 MiB, 2^22
      {{1 << 19, 8, 1, 32}, false},  // 512 MiB
      {{1 << 17, 8, 5, 32}, false},  // above 2^22
      {{std::uint64_t{1} << 63, std::uint64_t{1} << 63, std::uint64_t{1} << 63, 32}, false},
  };
  for (const auto& c : costs) {
    EXPECT_EQ(custody::envelopeScryptCostAccepted(c.params), c.accepted)
        << c.params.N << " " << c.params.r << " " << c.params.p;
  }
  // Integral numbers written as doubles (a JavaScript writer) are accepted.
  common::OrderedJson doubles = base;
  doubles["kdf"]["N"] = 1024.0;
  EXPECT_EQ(plainOf(custody::decryptStringWithPasscode(doubles, "12345678")), "secret");
}

TEST(PasscodeEnvelope, HexHelpers) {
  EXPECT_EQ(custody::bytesToHex(common::Bytes{0x00, 0xab, 0xff}), "0x00abff");
  EXPECT_EQ(custody::bytesToHex({}), "0x");
  EXPECT_EQ(custody::hexToBytes("0x00ABff", "salt"), (common::Bytes{0x00, 0xab, 0xff}));
  EXPECT_EQ(custody::hexToBytes("0x", "salt"), common::Bytes{});
  EXPECT_EQ(errorOf([] { custody::hexToBytes("00ab", "nonce"); }), "nonce must start with 0x");
  EXPECT_EQ(errorOf([] { custody::hexToBytes("0xabc", "nonce"); }),
            "nonce must have an even number of hex characters");
  EXPECT_EQ(errorOf([] { custody::hexToBytes("0xzz", "salt"); }),
            "salt contains non-hex characters");
}
