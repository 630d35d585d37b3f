#pragma once
// The passcode envelope: scrypt of the passcode, then AES-256-GCM. Wallet
// profiles in slots and encrypted recovery kits are stored in this form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/common/json.h"
#include "core/crypto/hex_arguments.h"
#include "core/crypto/scrypt.h"

namespace taloxen::custody {

inline constexpr std::size_t PASSCODE_SALT_BYTES = 16;
inline constexpr std::size_t PASSCODE_NONCE_BYTES = 12;
inline constexpr std::size_t MIN_PASSCODE_LENGTH = 8;
inline constexpr const char* PASSCODE_ENVELOPE_ALGORITHM = "AES-256-GCM";
inline constexpr const char* PASSCODE_ENVELOPE_KDF = "scrypt";
// N = 32768, r = 8 (32 MiB), p = 1, 32-byte key.
inline constexpr crypto::ScryptParams DEFAULT_PASSCODE_SCRYPT_PARAMS{32768, 8, 1, 32};
inline constexpr const char* WRONG_PASSCODE_MESSAGE = "Wrong passcode. Check it and try again.";

// The envelope did not open: the passcode is wrong (or the envelope or its
// associated data was altered, which a passcode cannot tell apart).
class WrongPasscodeError : public common::UserError {
 public:
  WrongPasscodeError() : common::UserError(WRONG_PASSCODE_MESSAGE) {}
};
// The most an envelope may ask of scrypt: memory (128 x r x N bytes) and work
// (N x r x p, 16 times the default), so that opening the costliest accepted
// kit takes a few seconds, not minutes and gigabytes.
inline constexpr std::uint64_t MAX_ENVELOPE_SCRYPT_MEMORY_BYTES = std::uint64_t{256} << 20;
inline constexpr std::uint64_t MAX_ENVELOPE_SCRYPT_WORK = std::uint64_t{1} << 22;
// True when the parameters are within both bounds.
bool envelopeScryptCostAccepted(const crypto::ScryptParams& params);

struct PasscodeKdf {
  std::string name = PASSCODE_ENVELOPE_KDF;
  std::string salt;  // "0x" + 16 bytes
  std::uint64_t N = DEFAULT_PASSCODE_SCRYPT_PARAMS.N;
  std::uint64_t r = DEFAULT_PASSCODE_SCRYPT_PARAMS.r;
  std::uint64_t p = DEFAULT_PASSCODE_SCRYPT_PARAMS.p;
  std::uint64_t dkLen = DEFAULT_PASSCODE_SCRYPT_PARAMS.dkLen;
};

struct PasscodeEnvelope {
  std::string algorithm = PASSCODE_ENVELOPE_ALGORITHM;
  PasscodeKdf kdf;
  std::string nonce;       // "0x" + 12 bytes
  std::string ciphertext;  // "0x" + ciphertext || 16-byte tag
};

// Fields in the stored order: algorithm, kdf {name, salt, N, r, p, dkLen},
// nonce, ciphertext.
common::OrderedJson passcodeEnvelopeToJson(const PasscodeEnvelope& envelope);
// Reads a stored envelope. A cipher other than "AES-256-GCM" fails with
// "Unsupported backup cipher."; a KDF other than scrypt, or missing or
// mistyped KDF fields, fail with "Unsupported backup KDF.". Sizes are checked
// when decrypting.
PasscodeEnvelope passcodeEnvelopeFromJson(const common::Json& value);
PasscodeEnvelope passcodeEnvelopeFromJson(const common::OrderedJson& value);

// "0x" + lower-case hex.
std::string bytesToHex(common::ByteView bytes);
// Requires "0x", an even digit count and hex digits only: "<name> must start
// with 0x", "<name> must have an even number of hex characters", "<name>
// contains non-hex characters".
common::Bytes hexToBytes(std::string_view text, std::string_view name);

// Passcode length in UTF-16 code units, as the interface counts characters.
// Text arrives as UTF-8 in which UTF-16 surrogates may be written as
// three-byte sequences; a malformed byte counts as one unit.
std::size_t utf16Length(std::string_view text);

// Strict UTF-8 encoding of text that may carry surrogates as three-byte
// sequences: a surrogate pair becomes one four-byte character; a lone
// surrogate or malformed UTF-8 fails with "Invalid UTF-16 surrogate pair.".
common::SecureBytes encodeUtf8Strict(std::string_view text);

struct EncryptWithPasscodeOptions {
  // 16 and 12 bytes ("salt must be 16 bytes, got N"); fresh random bytes when
  // absent. Hex text is decoded under the names "salt" and "nonce".
  std::optional<crypto::BytesOrHex> salt{};
  std::optional<crypto::BytesOrHex> nonce{};
  std::optional<std::string_view> aad{};
  std::optional<crypto::ScryptParams> kdf{};  // default DEFAULT_PASSCODE_SCRYPT_PARAMS
};

struct DecryptWithPasscodeOptions {
  std::optional<std::string_view> aad{};
};

// A passcode shorter than 8 UTF-16 units fails with "Backup passcode must be at
// least 8 characters.".
PasscodeEnvelope encryptStringWithPasscode(std::string_view plaintext, std::string_view passcode,
                                           const EncryptWithPasscodeOptions& options = {});

// Scrypt parameters that are malformed fail with "Unsupported backup KDF.",
// ones beyond the cost bounds with their own message; a salt or nonce of the
// wrong size with "salt must be 16 bytes, got N" (nonce: 12) and a ciphertext
// shorter than the tag with "ciphertext must be at least 16 bytes ...". A
// wrong passcode or associated data fails the tag check with
// WrongPasscodeError; nothing of the plaintext escapes.
common::SecureString decryptStringWithPasscode(const PasscodeEnvelope& envelope,
                                               std::string_view passcode,
                                               const DecryptWithPasscodeOptions& options = {});
common::SecureString decryptStringWithPasscode(const common::OrderedJson& envelope,
                                               std::string_view passcode,
                                               const DecryptWithPasscodeOptions& options = {});

}  // namespace taloxen::custody
