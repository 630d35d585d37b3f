#pragma once
// Message proofs: what a dapp receives when it asks for a signature over a
// message or EIP-712 typed data. The payload is decoded for a human, checked
// for dangerous content, and answered with Keccak-256 of the message signed
// by the account's ML-DSA-65 key under a fixed context (not an ECDSA
// signature).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::dapp {

using common::OrderedJson;
using protocol::ChainId;

// The ML-DSA-65 contexts of proofs: messages, and EIP-712 typed data.
inline constexpr const char* TALOXEN_MESSAGE_CONTEXT = "TALOXEN_MESSAGE_V1";
inline constexpr const char* TALOXEN_TYPED_DATA_CONTEXT = "TALOXEN_TYPED_DATA_V1";
inline constexpr const char* HASH_BASED_SIGNING_REFUSAL =
    "This account uses a hash-based key, which signs transactions only. Use an ML-DSA-65 "
    "account to sign messages for this site.";

bool isMessageSigningMethod(std::string_view method);
bool isTypedDataMethod(std::string_view method);
// TALOXEN_TYPED_DATA_CONTEXT for the typed-data family, else TALOXEN_MESSAGE_CONTEXT.
std::string signingContextOf(std::string_view method);
// "taloxen_signTypedData" for the typed-data family, else "taloxen_signMessage".
std::string canonicalSigningMethod(std::string_view method);

struct SigningWarning {
  std::string severity;  // "critical", "warning", "review"
  std::string title;
  std::string detail;
};
OrderedJson toJson(const SigningWarning& warning);

struct DecodedMessage {
  std::string kind;  // "text", "hex", "typed-data"
  std::string display;
  std::string raw;
  // For readable typed data: domain, primaryType, message, types, prettyJson.
  std::optional<OrderedJson> typedData;
  std::vector<SigningWarning> warnings;
  // Why the payload cannot be signed (malformed typed data); nothing when it can.
  std::optional<std::string> refusal;
};
OrderedJson toJson(const DecodedMessage& decoded);

// The payload within the parameters, after checking that the address they
// name is the request's account ("This signature request is for 0x1234...abcd,
// not your active Taloxen Account."). Nothing when the parameters carry none.
// Without the check the payload is only located (to show what was asked).
std::optional<OrderedJson> messagePayloadFromParams(std::string_view method,
                                                    const OrderedJson& params,
                                                    std::string_view account,
                                                    bool checkAccount = true);
DecodedMessage decodeMessageForReview(std::string_view method,
                                      const std::optional<OrderedJson>& payload,
                                      ChainId walletChainId);
std::vector<SigningWarning> detectSigningWarnings(const OrderedJson& typedData,
                                                  ChainId walletChainId);
// Reads typed data (a record, or JSON text of one) as a full EIP-712 object;
// throws a UserError naming what is wrong, so nothing is half-decoded.
OrderedJson requireTypedData(const OrderedJson& payload);
// "0x" + Keccak-256 of the payload's bytes: hex or UTF-8 text for messages,
// the compact JSON text (members in their given order) for everything else.
std::string hashMessagePayload(std::string_view method, const std::optional<OrderedJson>& payload);

struct MessageProof {
  std::string address;
  ChainId chainId = 0;
  std::string algorithm = "ML-DSA-65";
  std::string publicKeyCommitment;
  double keyVersion = 1;
  std::string messageHash;
  std::string signature;
  std::string context;  // the ML-DSA-65 context the signature was made under
};
OrderedJson toJson(const MessageProof& proof);

// Refuses hash-ladder profiles, locates, checks and hashes the payload, and
// signs the hash (hedged) under the context of the method's family.
MessageProof signTaloxenMessageProof(const custody::WalletProfile& profile, std::string_view method,
                                     const OrderedJson& params, std::string_view account,
                                     ChainId fallbackChainId);

}  // namespace taloxen::dapp
