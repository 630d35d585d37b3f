#pragma once
// Smart-account actions signed with a wallet profile's key: which key pays
// for the outer transaction, and the wallet's transfer from its account. The
// chain layer does the work from plain keys and endpoints; this layer picks
// the key from the profile.
#include <optional>
#include <string>

#include "core/chain/smart_account.h"
#include "core/common/json.h"
#include "core/custody/wallet_profiles.h"

namespace taloxen::custody {

// The profile's current key, which signs the outer transaction; a hash-ladder
// profile fails with HASH_LADDER_ML_DSA_SIGNING_REFUSAL.
const ProfileKey& taloxenDevnetPQNativeGasKey(const WalletProfile& profile);

struct WalletTransferCall {
  std::optional<std::string> target;         // default DEFAULT_WALLET_TRANSFER_TARGET
  std::optional<protocol::BigInt> valueWei;  // default DEFAULT_WALLET_TRANSFER_VALUE_WEI
  std::optional<std::string> data;           // default "0x"
  std::optional<chain::FeeCaps> fee;
  std::optional<protocol::BigInt> gas;
};
struct WalletPQTransferResult {
  chain::PQAccountRecord pqAccount;
  chain::TransferAuthorization authorization;
  std::string signature;  // "0x" for a direct call
  chain::PQTransferReceipt receipt;
};
common::OrderedJson toJson(const WalletPQTransferResult& result);
// A direct call while the account is undeployed, an authorised transfer once
// it is; refuses "Insufficient TLX balance. Need {value} wei, have {balance}
// wei." before signing.
WalletPQTransferResult sendTaloxenDevnetWalletPQTransfer(
    const WalletProfile& profile, const chain::SmartAccountEndpoints& endpoints = {},
    const WalletTransferCall& call = {});

}  // namespace taloxen::custody
