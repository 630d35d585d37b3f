#pragma once
// Pieces shared by the smart-account sources; not part of the public API.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/chain/smart_account.h"
#include "core/protocol/pq_transaction.h"

namespace taloxen::chain::smart_account_detail {

std::string lowerCase(std::string text);
// A member as text: strings as they are, numbers in decimal; else nothing.
std::optional<std::string> jsonText(const common::Json& object, const char* key);
// True only for a boolean member that is true.
bool jsonFlag(const common::Json& object, const char* key);
// A number or quantity member (service quantity rule); 0 when absent.
std::uint64_t jsonUint64(const common::Json& object, const char* key);
// A quantity answer, or nothing when absent or unreadable.
std::optional<protocol::BigInt> quantityOf(const std::optional<common::Json>& value);

// The given native nonce (service quantity rule, "nativeTransactionNonce"),
// else the account's pending transaction count.
protocol::BigInt resolveNativeNonce(const protocol::QuantityInput& given,
                                    const TaloxenClient& client, std::string_view account);

// "factorySalt": a 32-byte hex field, the zero hash when absent.
std::string requireSalt(const std::optional<std::string>& salt);

// The outer TaloxenPQTxV1 of every ML-DSA-65 sender; caps vary per attempt.
struct OuterTransaction {
  protocol::ChainId chainId = 0;
  protocol::BigInt nativeNonce;
  protocol::BigInt gas;
  std::string account;
  std::string salt;
  std::string to;
  protocol::BigInt value;
  std::string data;
  std::string publicKey;
  const common::SecureString* privateKey = nullptr;
  std::uint64_t policyVersion = 0;
};
protocol::SignedTaloxenPQTx signOuter(const OuterTransaction& outer, const FeeCaps& caps);

// The submission receipt with its known members first, in their order.
common::OrderedJson orderedSubmissionReceipt(const common::Json& receipt);

PQAccountDeployment deploymentFromFaucetReceipt(const std::string& accountAddress,
                                                const common::Json& receipt);

// The outcome of the policy-version rules before the caller turns a refusal
// into its own error type.
struct PolicyResolution {
  enum class Refusal { None, RevokedDeviceKey, RotatedOut };
  std::uint64_t version = 0;
  std::uint64_t controlVersion = 0;
  Refusal refusal = Refusal::None;
};
// readDeviceKey runs only when the key is not the control key of a deployed,
// existing account.
PolicyResolution resolvePolicy(const common::Json& control,
                               const std::function<common::Json()>& readDeviceKey,
                               std::string_view commitment);
std::string policyRefusalMessage(const PolicyResolution& resolution, std::string_view account);

}  // namespace taloxen::chain::smart_account_detail
