#include "core/wallet/review_commands.h"

#include <exception>

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/bytes.h"
#include "core/common/plain_json.h"
#include "core/protocol/addresses.h"
#include "core/wallet/activity_decode.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/address_book.h"
#include "core/wallet/tracked_assets.h"
#include "core/wallet/transaction_review.h"

namespace taloxen::wallet {

namespace {

using bridge::Json;

std::optional<std::string> optionalText(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool isEvenHex(const std::string& data) {
  if (data.size() < 2 || data[0] != '0' || data[1] != 'x' || data.size() % 2 != 0) return false;
  for (std::size_t i = 2; i < data.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(data[i]))) return false;
  }
  return true;
}

// Contract or not; nothing while unknown (no endpoint, failed lookup).
std::optional<bool> lookUpCode(const std::string& target, const chain::ChainOptions& options) {
  try {
    std::string code = chain::readAccountDeployment(target, options).code;
    return !code.empty() && code != "0x";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Every distinct address the account itself paid, newest first: the local
// log, and the indexer's history with the account's own calls decoded (a
// deployed account's sends reach the indexer as calls to itself). Another
// account's transaction naming this one is never among them, so a poisoner's
// zero-value transfer cannot make its look-alike "known" nor push the real
// payee out of the comparison.
std::vector<std::string> recentRecipients(ChainId chainId, const std::string& account,
                                          const std::optional<std::string>& indexerUrl,
                                          const std::optional<std::string>& rpcUrl) {
  WalletAccountKey key{chainId, account};
  std::vector<ActivityItem> items;
  try {
    items = readWalletActivity(key);
  } catch (const std::exception&) {
    items.clear();
  }
  if (indexerUrl) {
    try {
      auto answer = chain::readTaloxenAccountActivity(account, {chainId, indexerUrl});
      std::vector<ActivityItem> indexed = indexedActivityItems(key, answer);
      TokenLookup tokens = [chainId](const std::string& contract) -> std::optional<TokenFace> {
        for (const auto& token : listTrackedTokens(chainId)) {
          if (common::equalsIgnoringAsciiCase(token.address, contract))
            return TokenFace{token.symbol, token.decimals};
        }
        return std::nullopt;
      };
      std::string symbol = "TLX";
      if (auto definition = chain::getChainDefinition(chainId))
        symbol = definition->nativeCurrency.symbol;
      decodeIndexedAccountCalls(indexed, account, chain::ChainOptions{chainId, rpcUrl}, symbol,
                                tokens);
      items = mergeWalletActivity(items, indexed);
    } catch (const std::exception&) {
      // The indexer is optional here; the local log still counts.
    }
  }
  return paidRecipients(items, account);
}

}  // namespace

Json buildTransactionReviewAnswer(const Json& args) {
  if (!args.is_object())
    throw bridge::ArgumentError("build_transaction_review", "args", "must be an object");
  // The transaction itself, with the review screen's reading of its inputs:
  // an invalid target counts as none, malformed calldata as "0x".
  TransactionReviewInput input = transactionReviewInputFromJson(args);
  if (input.target && !protocol::isValidEvmAddress(*input.target)) input.target.reset();
  if (input.data && !isEvenHex(*input.data)) input.data = "0x";

  std::optional<ChainId> chainId;
  if (auto it = args.find("chainId"); it != args.end() && !it->is_null()) {
    chainId = chain::parseChainId(*it);
    if (!chainId)
      throw bridge::ArgumentError("build_transaction_review", "chainId", "must be a chain id");
  }
  chain::ChainOptions options{chainId, optionalText(args, "rpcUrl")};
  std::optional<std::string> account = optionalText(args, "account");
  if (account && !protocol::isValidEvmAddress(*account)) account.reset();

  // What the screen knows only through the core.
  if (!input.targetHasCode && input.target && (options.chainId || options.rpcUrl)) {
    input.targetHasCode = lookUpCode(*input.target, options);
  }
  input.knownAddresses.clear();
  input.senderAddress.reset();
  if (account) {
    input.knownAddresses.push_back(*account);
    input.senderAddress = account;
  }
  if (const auto& token = args.find("token"); token != args.end() && token->is_object()) {
    if (auto address = optionalText(*token, "address")) input.knownAddresses.push_back(*address);
  }
  input.contacts.clear();
  try {
    for (const auto& contact : listContacts())
      input.contacts.push_back({contact.label, contact.address});
  } catch (const std::exception&) {
    input.contacts.clear();
  }
  input.recentRecipients.clear();
  if (account && chainId) {
    input.recentRecipients = recentRecipients(*chainId, *account, optionalText(args, "indexerUrl"),
                                              optionalText(args, "rpcUrl"));
  }

  TransactionReview review = buildTransactionReview(input);
  Json result;
  result["review"] = common::toPlain(toJson(review));
  result["targetHasCode"] = input.targetHasCode ? Json(*input.targetHasCode) : Json(nullptr);
  return result;
}

void registerReviewCommands(bridge::CommandRegistry& registry) {
  registry.add("build_transaction_review", buildTransactionReviewAnswer);
  // The send screen's "Recent": {activity (the snapshot's feed), account,
  // limit?} -> [{address, short}], the people the account itself paid.
  registry.add("recent_recipients", [](const Json& args) {
    const Json& activity = bridge::requireArgument(args, "recent_recipients", "activity");
    if (!activity.is_array())
      throw bridge::ArgumentError("recent_recipients", "activity", "must be a list");
    std::string account = bridge::requireString(args, "recent_recipients", "account");
    std::size_t limit = 3;
    if (auto it = args.find("limit"); it != args.end() && !it->is_null()) {
      double value = bridge::requireNumber(args, "recent_recipients", "limit");
      if (value < 0 || value > 1000)
        throw bridge::ArgumentError("recent_recipients", "limit", "must be 0 to 1000");
      limit = static_cast<std::size_t>(value);
    }
    std::vector<ActivityItem> items;
    for (const auto& entry : activity) {
      if (auto item = activityItemFromJson(entry)) items.push_back(std::move(*item));
    }
    Json out = Json::array();
    for (const auto& address : paidRecipients(items, account, limit))
      out.push_back({{"address", address}, {"short", protocol::formatAddress(address)}});
    return out;
  });
}

}  // namespace taloxen::wallet
