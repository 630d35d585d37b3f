/*
 * Sends a transfer from a wallet profile's smart account, signed with the profile's current ML-DSA
 * key. The account record is read first: it gives the balance to compare with the amount and tells
 * whether the account is deployed. An undeployed account goes through a single direct call; a
 * deployed one has an authorization read, signed and sent along with the transfer. Both paths fill
 * the same result type, with an empty \"0x\" signature marking the direct one.
 */
#include "core/custody/profile_smart_account.h"

#include "core/chain/network_registry.h"
#include "core/common/errors.h"
#include "core/protocol/amounts.h"
#include "core/protocol/mldsa65_tx_keys.h"

namespace taloxen::custody {

using chain::DEFAULT_WALLET_TRANSFER_TARGET;
using chain::DEFAULT_WALLET_TRANSFER_VALUE_WEI;
using chain::defaultTaloxenFaucetUrl;
using chain::defaultTaloxenPQRelayerUrl;
using chain::defaultTaloxenRpcUrl;
using chain::PQAccountKey;
using chain::PQDirectCallInput;
using chain::PQTransferInput;
using chain::readTaloxenDevPQAccountRecord;
using chain::readTaloxenDevPQTransferAuthorization;
using chain::requireRegisteredChainId;
using chain::sendTaloxenDevPQTransfer;
using chain::sendTaloxenPQDirectCall;
using chain::SmartAccountEndpoints;
using chain::TransferAuthorization;
using chain::TransferAuthorizationInput;
using common::OrderedJson;
using protocol::BigInt;
using protocol::ChainId;
using protocol::quantityToBigInt;
using protocol::signTaloxenPQAccountAuthorization;

const ProfileKey& taloxenDevnetPQNativeGasKey(const WalletProfile& profile) {
  if (isHashLadderProfile(profile)) {
    throw common::UserError(chain::HASH_LADDER_ML_DSA_SIGNING_REFUSAL);
  }
  // The reference points into the caller's profile and must not outlive it.
  return profile.currentKey;
}

OrderedJson toJson(const WalletPQTransferResult& result) {
  OrderedJson json;
  json["pqAccount"] = toJson(result.pqAccount);
  json["authorization"] = toJson(result.authorization);
  json["signature"] = result.signature;
  json["receipt"] = toJson(result.receipt);
  return json;
}

WalletPQTransferResult sendTaloxenDevnetWalletPQTransfer(const WalletProfile& profile,
                                                         const SmartAccountEndpoints& endpoints,
                                                         const WalletTransferCall& call) {
  // Comes first, so that a hash-ladder profile is refused before the account is looked up.
  const ProfileKey& key = taloxenDevnetPQNativeGasKey(profile);
  ChainId chainId = requireRegisteredChainId(endpoints.chainId);
  SmartAccountEndpoints ep;
  ep.chainId = chainId;
  // Each endpoint falls back on its own: a custom RPC URL can be combined with the chain's default
  // faucet and relayer.
  ep.rpcUrl = endpoints.rpcUrl ? *endpoints.rpcUrl : defaultTaloxenRpcUrl(chainId);
  ep.faucetUrl = endpoints.faucetUrl ? *endpoints.faucetUrl : defaultTaloxenFaucetUrl(chainId);
  ep.pqRelayerUrl =
      endpoints.pqRelayerUrl ? *endpoints.pqRelayerUrl : defaultTaloxenPQRelayerUrl(chainId);
  std::string target = call.target.value_or(DEFAULT_WALLET_TRANSFER_TARGET);
  // An amount explicitly set to zero stays zero; the default replaces just an unset one.
  BigInt value = call.valueWei.value_or(DEFAULT_WALLET_TRANSFER_VALUE_WEI);
  std::string data = call.data.value_or("0x");

  WalletPQTransferResult result;
  // The account is looked up by its deployment key and salt, while signing uses the current key.
  // These are separate profile fields and must not be swapped.
  result.pqAccount = readTaloxenDevPQAccountRecord(
      PQAccountKey{profile.deploymentPublicKey, profile.deploymentSalt}, ep);
  BigInt balance = quantityToBigInt(result.pqAccount.balanceWei);
  // Compares the amount alone: call.fee and call.gas are not included, and a balance equal to the
  // amount passes.
  if (balance < value) {
    throw common::UserError("Insufficient TLX balance. Need " + value.str() + " wei, have " +
                            balance.str() + " wei.");
  }

  if (!result.pqAccount.deployed) {
    PQDirectCallInput direct;
    direct.accountAddress = result.pqAccount.accountAddress;
    direct.target = target;
    direct.valueWei = value;
    direct.data = data;
    direct.salt = result.pqAccount.salt;
    direct.publicKey = key.publicKey;
    direct.privateKey = key.privateKey;
    direct.fee = call.fee;
    direct.gas = call.gas;
    result.receipt = sendTaloxenPQDirectCall(direct, ep);
    // No authorization is read or signed separately on this path. This one is filled from the
    // receipt, so the result has the same shape either way.
    result.authorization = TransferAuthorization{result.receipt.accountAddress,
                                                 result.receipt.target,
                                                 result.receipt.valueWei,
                                                 result.receipt.data,
                                                 "0",
                                                 "0x"};
    // "0x" tells speed-up and cancel that this went the direct way.
    result.signature = "0x";
    return result;
  }

  result.authorization = readTaloxenDevPQTransferAuthorization(
      TransferAuthorizationInput{result.pqAccount.accountAddress, target, value, data},
      ep.chainOptions());
  result.signature = signTaloxenPQAccountAuthorization(
      std::string_view(result.authorization.message), common::view(key.privateKey));
  PQTransferInput transfer;
  // Address, target, data and nonce are taken from the authorization whose message was just
  // signed, not from the caller's input, so what is sent agrees with the signature.
  transfer.accountAddress = result.authorization.accountAddress;
  transfer.target = result.authorization.target;
  transfer.valueWei = value;
  transfer.data = result.authorization.data;
  transfer.salt = result.pqAccount.salt;
  transfer.publicKey = key.publicKey;
  transfer.privateKey = key.privateKey;
  transfer.fee = call.fee;
  transfer.gas = call.gas;
  transfer.nonce = std::string(result.authorization.nonce);
  transfer.signature = result.signature;
  result.receipt = sendTaloxenDevPQTransfer(transfer, ep);
  result.pqAccount.deployed = true;
  return result;
}

}  // namespace taloxen::custody
