// The send flow's own work once the user presses Confirm, without the
// network: for an ML-DSA-65 account the authorisation signature and the
// signed, encoded TaloxenPQTxV1 that carries it; for a hash-based account the
// THL-1 signed transaction with the key's tree already cached (the state after
// unlocking). And the review build: the form check, the review model and the
// fee text, with the simulation's facts given (no node).
#include <string>

#include <benchmark/benchmark.h>

#include "core/chain/token_standards.h"
#include "core/common/bytes.h"
#include "core/protocol/hash_ladder_keys.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/thl1.h"
#include "core/wallet/send_flow.h"
#include "core/wallet/transaction_review.h"

namespace {

using namespace taloxen;
using protocol::BigInt;

const std::string kAccount = "0x9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b";
const std::string kRecipient = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kToken = "0x7a10000000000000000000000000000000000001";
const std::string kSeed = "0x5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";

protocol::TaloxenPQTxInput baseTransaction(const std::string& to, const std::string& data) {
  protocol::TaloxenPQTxInput tx;
  tx.chainId = BigInt(84137);
  tx.nonce = BigInt(7);
  tx.gasTipCap = BigInt(1'000'000'000);
  tx.gasFeeCap = BigInt(4'000'000'000);
  tx.gas = BigInt(1'500'000);
  tx.account = kAccount;
  tx.to = to;
  tx.value = BigInt(0);
  tx.data = data;
  // A deployed account's policy version: the signer then leaves the account
  // binding to the node, as it does for every send after deployment.
  tx.policyVersion = 1;
  return tx;
}

// Authorisation of the inner call, then the outer transaction that carries
// the executePQ call data (the call's words plus the 3,309-byte signature).
void BM_ConfirmToRawTransactionMLDSA65(benchmark::State& state) {
  protocol::MLDSA65KeyPair key = protocol::generateMLDSA65KeyPair(std::string(kSeed));
  const std::string message = "0x" + std::string(2 * 352, 'a');
  for (auto _ : state) {
    std::string authorization =
        protocol::signTaloxenPQAccountAuthorization(message, key.privateKey);
    std::string data = "0x" + std::string(8 + 64 * 7, '0') + authorization.substr(2);
    protocol::TaloxenPQTxInput tx = baseTransaction(kAccount, data);
    tx.pqAlgorithm = 1;
    tx.pqPublicKey = key.publicKey;
    tx.pqPrivateKey = common::toSecureString(key.privateKey);
    protocol::SignedTaloxenPQTx signed_ = protocol::signTaloxenPQTxV1(tx);
    benchmark::DoNotOptimize(signed_.rawTransaction.data());
  }
}
BENCHMARK(BM_ConfirmToRawTransactionMLDSA65)->Unit(benchmark::kMillisecond);

// One THL-1 transaction with the key's tree cached, as after unlocking.
void BM_ConfirmToRawTransactionHashLadderWarm(benchmark::State& state) {
  const std::string accountKey = protocol::thl1AccountKey(kSeed);
  std::uint64_t nonce = 0;
  auto sign = [&] {
    protocol::TaloxenPQTxInput tx = baseTransaction(kRecipient, "0x");
    tx.nonce = BigInt(nonce++ % 200);
    tx.value = BigInt(1000);
    tx.pqAlgorithm = 2;
    tx.pqPublicKey = accountKey;
    tx.thl1Seed = common::toSecureString(kSeed);
    return protocol::signTaloxenPQTxV1(tx);
  };
  for (int i = 0; i < 2; ++i) sign();  // builds and caches the tree
  for (auto _ : state) {
    protocol::SignedTaloxenPQTx signed_ = sign();
    benchmark::DoNotOptimize(signed_.rawTransaction.data());
  }
}
BENCHMARK(BM_ConfirmToRawTransactionHashLadderWarm)->Unit(benchmark::kMillisecond);

// The form check and the review of a token send, with the node's answers given.
void BM_ReviewBuildWithoutSimulation(benchmark::State& state) {
  for (auto _ : state) {
    wallet::SendFormInput form;
    form.amountText = "2.5";
    form.recipientText = kRecipient;
    form.token = wallet::SendToken{kToken, "TDT", 18, BigInt("100000000000000000000")};
    wallet::SendFormResult checked = wallet::checkSendForm(form);
    wallet::TransactionReviewInput input;
    input.target = checked.prepared->target;
    input.valueWei = checked.prepared->valueWei;
    input.data = checked.prepared->data;
    input.nativeSymbol = "TLX";
    input.targetHasCode = true;
    input.knownAddresses = {kAccount, kToken};
    input.senderAddress = kAccount;
    input.contacts = {{"Alice", kRecipient}, {"Bob", "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359"}};
    input.recentRecipients = std::vector<std::string>(10, kRecipient);
    input.token = wallet::ReviewToken{"TDT", 18};
    wallet::ReviewSimulation simulation;
    simulation.maxFeeWei = BigInt("120000000000000");
    simulation.senderBalanceBeforeWei = BigInt("10000000000000000000");
    input.simulation = simulation;
    wallet::TransactionReview review = wallet::buildTransactionReview(input);
    wallet::FeeTextInput fee;
    fee.symbol = "TLX";
    fee.selected = chain::FeeCaps{BigInt(1'000'000'000), BigInt(4'000'000'000), std::nullopt};
    fee.gasEstimate = BigInt(120'000);
    std::string text = wallet::networkFeeText(fee);
    benchmark::DoNotOptimize(review.warnings.data());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ReviewBuildWithoutSimulation)->Unit(benchmark::kMicrosecond);

}  // namespace
