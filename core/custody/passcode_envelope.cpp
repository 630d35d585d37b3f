/*
 * Seals text under a passcode and opens it again: scrypt stretches the passcode into a 32-byte
 * key, which AES-256-GCM uses with a nonce and optional associated data. An envelope carries its
 * own salt, nonce and scrypt parameters, so opening it takes just the envelope, the passcode and
 * the same associated data. The JSON readers check names and field types; sizes and cost are
 * checked at decryption, before scrypt runs. Passcode, plaintext and associated data go through
 * one strict UTF-8 encoder, so equal text gives equal bytes.
 */
#include "core/custody/passcode_envelope.h"

#include <cmath>
#include <limits>

#include "core/common/errors.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/random.h"

namespace taloxen::custody {

namespace {
constexpr const char* kUnsupportedCipher = "Unsupported backup cipher.";
constexpr const char* kUnsupportedKdf = "Unsupported backup KDF.";
constexpr const char* kInvalidSurrogatePair = "Invalid UTF-16 surrogate pair.";
constexpr const char* kShortPasscode = "Backup passcode must be at least 8 characters.";
constexpr const char* kKdfTooCostly =
    "This backup's key derivation would need more than 256 MiB of memory or several seconds of "
    "work (scrypt N x r x p above 2^22). It was not made by Taloxen Wallet and is refused.";

// Decodes one UTF-8 sequence at text[i], accepting surrogate code points
// written as three bytes. Returns -1 (and steps one byte) when malformed.
long decodeCodePoint(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  long codePoint;
  // The smallest code point that needs this many bytes. A smaller result is an overlong form, such
  // as c0 80 for 0, and is rejected below.
  long minimum;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2, codePoint = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, codePoint = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end of the text costs one byte, and the next call starts at the byte
  // after it.
  if (i + length > text.size()) {
    ++i;
    return -1;
  }
  // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xc0) != 0x80) {
      ++i;
      return -1;
    }
    codePoint = (codePoint << 6) | (next & 0x3f);
  }
  // Surrogates d800 to dfff pass this test; pairing or refusing them is left to encodeUtf8Strict.
  if (codePoint < minimum || codePoint > 0x10ffff) {
    ++i;
    return -1;
  }
  i += length;
  return codePoint;
}

bool isHighSurrogate(long c) {
  return c >= 0xd800 && c <= 0xdbff;
}
bool isLowSurrogate(long c) {
  return c >= 0xdc00 && c <= 0xdfff;
}

// Expects a code point from 0 to 0x10ffff that is no surrogate and makes no check itself;
// encodeUtf8Strict has combined or refused surrogates before it calls this.
void appendUtf8(common::SecureBytes& out, long c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xc0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xe0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xf0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3f)));
  }
}

void checkBackupPasscode(std::string_view passcode) {
  // Four emoji of two UTF-16 units each already reach the minimum of 8.
  if (utf16Length(passcode) < MIN_PASSCODE_LENGTH) throw common::UserError(kShortPasscode);
}

// A key for AES-256 from well-formed scrypt parameters; the cost is checked
// separately so that a crafted kit gets its own message.
void requireSupportedKdf(const crypto::ScryptParams& params) {
  if (params.dkLen != 32 || !crypto::scryptCostWithinLimits(params)) {
    throw common::UserError(kUnsupportedKdf);
  }
  if (!envelopeScryptCostAccepted(params)) throw common::UserError(kKdfTooCostly);
}

common::SecureBytes deriveKey(std::string_view passcode, common::ByteView salt,
                              const crypto::ScryptParams& params) {
  // Because of the strict encoding, a character written as a surrogate pair and the same character
  // in four-byte UTF-8 give the same key.
  common::SecureBytes password = encodeUtf8Strict(passcode);
  return crypto::scrypt(password, salt, params);
}

// Reads a non-negative whole number however the JSON parser stored it. 32768 and 32768.0 both give
// 32768, while -1, 1.5, text and a missing field fail with the KDF message.
template <typename J>
std::uint64_t readKdfInteger(const J& kdf, const char* key) {
  auto it = kdf.find(key);
  if (it == kdf.end() || !it->is_number()) throw common::UserError(kUnsupportedKdf);
  if (it->is_number_unsigned()) return it->template get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto value = it->template get<std::int64_t>();
    if (value < 0) throw common::UserError(kUnsupportedKdf);
    return static_cast<std::uint64_t>(value);
  }
  double value = it->template get<double>();
  // These tests come before the cast, which is undefined for a double that does not fit the
  // integer type. The bound is 2^53 - 1, up to which a double holds whole numbers exactly.
  if (!std::isfinite(value) || value < 0 || std::trunc(value) != value ||
      value > 9007199254740991.0) {
    throw common::UserError(kUnsupportedKdf);
  }
  return static_cast<std::uint64_t>(value);
}

// Also reads the envelope's nonce and ciphertext, so a missing one of those is reported with the
// KDF message too. The hex is not decoded until decryption.
template <typename J>
std::string readKdfText(const J& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw common::UserError(kUnsupportedKdf);
  return it->template get<std::string>();
}

template <typename J>
PasscodeEnvelope envelopeFromJson(const J& value) {
  // A kit without an encryption section arrives here as null and so fails with the cipher message.
  if (!value.is_object()) throw common::UserError(kUnsupportedCipher);
  auto algorithm = value.find("algorithm");
  if (algorithm == value.end() || !algorithm->is_string() ||
      algorithm->template get<std::string>() != PASSCODE_ENVELOPE_ALGORITHM) {
    throw common::UserError(kUnsupportedCipher);
  }
  auto kdf = value.find("kdf");
  if (kdf == value.end() || !kdf->is_object()) throw common::UserError(kUnsupportedKdf);
  auto name = kdf->find("name");
  if (name == kdf->end() || !name->is_string() ||
      name->template get<std::string>() != PASSCODE_ENVELOPE_KDF) {
    throw common::UserError(kUnsupportedKdf);
  }
  // The algorithm and kdf.name fields keep their defaults, which equal the values just compared.
  PasscodeEnvelope envelope;
  envelope.kdf.salt = readKdfText(*kdf, "salt");
  envelope.kdf.N = readKdfInteger(*kdf, "N");
  envelope.kdf.r = readKdfInteger(*kdf, "r");
  envelope.kdf.p = readKdfInteger(*kdf, "p");
  envelope.kdf.dkLen = readKdfInteger(*kdf, "dkLen");
  envelope.nonce = readKdfText(value, "nonce");
  envelope.ciphertext = readKdfText(value, "ciphertext");
  return envelope;
}

crypto::ScryptParams paramsOf(const PasscodeKdf& kdf) {
  return {kdf.N, kdf.r, kdf.p, kdf.dkLen};
}
}  // namespace

bool envelopeScryptCostAccepted(const crypto::ScryptParams& params) {
  // Each factor is bounded first so the products cannot overflow.
  if (params.N > MAX_ENVELOPE_SCRYPT_WORK || params.r > MAX_ENVELOPE_SCRYPT_WORK ||
      params.p > MAX_ENVELOPE_SCRYPT_WORK) {
    return false;
  }
  // The order of the two tests matters. The memory test limits N x r to 2^21, so the product with
  // p stays below 2^44; three factors at their own bound would reach 2^66 and wrap. The default N
  // 32768, r 8, p 1 needs 32 MiB and 2^18 units of work. N 262144 with r 8 needs exactly 256 MiB
  // and is still accepted up to p 2.
  return 128 * params.r * params.N <= MAX_ENVELOPE_SCRYPT_MEMORY_BYTES &&
         params.N * params.r * params.p <= MAX_ENVELOPE_SCRYPT_WORK;
}

common::OrderedJson passcodeEnvelopeToJson(const PasscodeEnvelope& envelope) {
  common::OrderedJson kdf = common::OrderedJson::object();
  kdf["name"] = envelope.kdf.name;
  kdf["salt"] = envelope.kdf.salt;
  kdf["N"] = envelope.kdf.N;
  kdf["r"] = envelope.kdf.r;
  kdf["p"] = envelope.kdf.p;
  kdf["dkLen"] = envelope.kdf.dkLen;
  common::OrderedJson out = common::OrderedJson::object();
  out["algorithm"] = envelope.algorithm;
  out["kdf"] = std::move(kdf);
  out["nonce"] = envelope.nonce;
  out["ciphertext"] = envelope.ciphertext;
  return out;
}

PasscodeEnvelope passcodeEnvelopeFromJson(const common::Json& value) {
  return envelopeFromJson(value);
}
PasscodeEnvelope passcodeEnvelopeFromJson(const common::OrderedJson& value) {
  return envelopeFromJson(value);
}

std::string bytesToHex(common::ByteView bytes) {
  return common::toPrefixedHex(bytes);
}

common::Bytes hexToBytes(std::string_view text, std::string_view name) {
  return crypto::decodeHexArgument(text, name);
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    long c = decodeCodePoint(text, i);
    // A three-byte surrogate counts one unit, so a pair counts two in either way of writing it.
    units += c >= 0x10000 ? 2 : 1;
  }
  return units;
}

common::SecureBytes encodeUtf8Strict(std::string_view text) {
  common::SecureBytes out;
  // The result is never longer than the input, since a six-byte pair becomes four bytes and other
  // characters keep their length, so this one allocation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    long c = decodeCodePoint(text, i);
    if (c < 0 || isLowSurrogate(c)) throw common::UserError(kInvalidSurrogatePair);
    if (isHighSurrogate(c)) {
      // A high surrogate at the very end has nothing after it to read; -1 stands in and fails the
      // next test.
      long low = i < text.size() ? decodeCodePoint(text, i) : -1;
      if (!isLowSurrogate(low)) throw common::UserError(kInvalidSurrogatePair);
      // Example: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
    }
    appendUtf8(out, c);
  }
  return out;
}

PasscodeEnvelope encryptStringWithPasscode(std::string_view plaintext, std::string_view passcode,
                                           const EncryptWithPasscodeOptions& options) {
  checkBackupPasscode(passcode);
  common::SecureBytes salt = options.salt ? crypto::resolveBytes(*options.salt, "salt")
                                          : crypto::secureRandomSecretBytes(PASSCODE_SALT_BYTES);
  crypto::requireByteLength(salt, PASSCODE_SALT_BYTES, "salt");
  // A caller that sets both salt and nonce must not use them for two texts under one passcode:
  // that repeats the GCM key and nonce, which GCM does not allow. The random defaults differ from
  // call to call.
  common::SecureBytes nonce = options.nonce ? crypto::resolveBytes(*options.nonce, "nonce")
                                            : crypto::secureRandomSecretBytes(PASSCODE_NONCE_BYTES);
  crypto::requireByteLength(nonce, PASSCODE_NONCE_BYTES, "nonce");
  crypto::ScryptParams params = options.kdf.value_or(DEFAULT_PASSCODE_SCRYPT_PARAMS);
  // Sealing applies the same limits as opening, so no envelope is produced that decryption would
  // then refuse for its cost.
  requireSupportedKdf(params);

  common::SecureBytes key = deriveKey(passcode, salt, params);
  common::SecureBytes plain = encodeUtf8Strict(plaintext);
  // The envelope does not record the associated data. The reader has to supply the same text, and
  // absent counts as empty on both sides.
  common::SecureBytes aad = encodeUtf8Strict(options.aad.value_or(std::string_view{}));
  common::Bytes sealed = crypto::aes256GcmEncrypt(key, nonce, plain, aad);

  PasscodeEnvelope envelope;
  envelope.kdf.salt = bytesToHex(salt);
  envelope.kdf.N = params.N;
  envelope.kdf.r = params.r;
  envelope.kdf.p = params.p;
  envelope.kdf.dkLen = params.dkLen;
  envelope.nonce = bytesToHex(nonce);
  envelope.ciphertext = bytesToHex(sealed);
  return envelope;
}

common::SecureString decryptStringWithPasscode(const PasscodeEnvelope& envelope,
                                               std::string_view passcode,
                                               const DecryptWithPasscodeOptions& options) {
  checkBackupPasscode(passcode);
  // An envelope can also be filled in by hand without the JSON reader, so both names are compared
  // here again.
  if (envelope.algorithm != PASSCODE_ENVELOPE_ALGORITHM)
    throw common::UserError(kUnsupportedCipher);
  if (envelope.kdf.name != PASSCODE_ENVELOPE_KDF) throw common::UserError(kUnsupportedKdf);
  crypto::ScryptParams params = paramsOf(envelope.kdf);
  // Must run before deriveKey, so that an envelope asking for too much is refused before scrypt
  // spends the memory and time.
  requireSupportedKdf(params);
  // Each malformed field is named, so a damaged kit says what is wrong.
  common::Bytes salt = hexToBytes(envelope.kdf.salt, "salt");
  crypto::requireByteLength(salt, PASSCODE_SALT_BYTES, "salt");
  common::Bytes nonce = hexToBytes(envelope.nonce, "nonce");
  crypto::requireByteLength(nonce, PASSCODE_NONCE_BYTES, "nonce");
  common::Bytes sealed = hexToBytes(envelope.ciphertext, "ciphertext");
  // Exactly 16 bytes is allowed: that is the tag of an empty plaintext.
  if (sealed.size() < crypto::kAesGcmTagBytes) {
    throw common::UserError(
        "ciphertext must be at least " + std::to_string(crypto::kAesGcmTagBytes) +
        " bytes (the authentication tag), got " + std::to_string(sealed.size()));
  }
  common::SecureBytes aad = encodeUtf8Strict(options.aad.value_or(std::string_view{}));
  common::SecureBytes key = deriveKey(passcode, salt, params);
  // Just the failed tag check is turned into a wrong passcode; other exceptions leave unchanged.
  try {
    common::SecureBytes plain = crypto::aes256GcmDecrypt(key, nonce, sealed, aad);
    return common::SecureString(plain.begin(), plain.end());
  } catch (const crypto::AuthenticationError&) {
    // The cipher's own words mean nothing to the person who typed the passcode.
    throw WrongPasscodeError();
  }
}

common::SecureString decryptStringWithPasscode(const common::OrderedJson& envelope,
                                               std::string_view passcode,
                                               const DecryptWithPasscodeOptions& options) {
  // Checked ahead of the JSON, so a short passcode is reported before a malformed envelope is.
  checkBackupPasscode(passcode);
  return decryptStringWithPasscode(passcodeEnvelopeFromJson(envelope), passcode, options);
}

}  // namespace taloxen::custody
