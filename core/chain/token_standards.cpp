/*
 * Encodes and decodes token transfer calls and reads ERC-20, ERC-721 and ERC-1155 contracts over
 * JSON-RPC. A contract read normalises the address, gets the node from rpcUrlFor and goes through
 * readContract, which encodes the call with a function parsed by tokenAbi, sends eth_call and
 * decodes the answer. Reads that belong together run as std::async tasks whose futures are
 * collected in a fixed order. Depending on the method, a failure is thrown, stored beside the
 * result or turned into an empty answer. The constant tables and the parsed ABI are the only
 * shared state, and the toJson overloads shape the results for callers.
 */
#include "core/chain/token_standards.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <future>
#include <set>
#include <utility>

#include "core/chain/chain_text.h"
#include "core/chain/http_transport.h"
#include "core/chain/network_registry.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/protocol/abi.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;
using common::UserError;

// Signature texts that TokenAbi parses into callable functions. The function name and input types
// decide the selector, so changing a type here changes the call that is sent, while changing a
// parameter name does not.
const std::vector<std::string> ERC20_ABI = {
    "function name() view returns (string)",
    "function symbol() view returns (string)",
    "function decimals() view returns (uint8)",
    "function totalSupply() view returns (uint256)",
    "function balanceOf(address owner) view returns (uint256)",
    "function allowance(address owner, address spender) view returns (uint256)",
    "function transfer(address to, uint256 amount) returns (bool)",
    "function approve(address spender, uint256 amount) returns (bool)",
    "function transferFrom(address from, address to, uint256 amount) returns (bool)",
    "event Transfer(address indexed from, address indexed to, uint256 value)",
    "event Approval(address indexed owner, address indexed spender, uint256 value)",
};

// The name and symbol lines equal those of ERC-20, which lets readNftCollection use the functions
// parsed from ERC20_ABI. tokenOfOwnerByIndex belongs to an optional extension of ERC-721, so a
// contract may lack it.
const std::vector<std::string> ERC721_ABI = {
    "function name() view returns (string)",
    "function symbol() view returns (string)",
    "function ownerOf(uint256 tokenId) view returns (address)",
    "function balanceOf(address owner) view returns (uint256)",
    "function tokenURI(uint256 tokenId) view returns (string)",
    "function tokenOfOwnerByIndex(address owner, uint256 index) view returns (uint256)",
    "function supportsInterface(bytes4 interfaceId) view returns (bool)",
    "function safeTransferFrom(address from, address to, uint256 tokenId)",
    "function transferFrom(address from, address to, uint256 tokenId)",
};

// balanceOfBatch pairs accounts[i] with ids[i], so both lists must have the same length. The
// answer of uri may hold an {id} placeholder, which readTokenUri fills in.
const std::vector<std::string> ERC1155_ABI = {
    "function balanceOf(address account, uint256 id) view returns (uint256)",
    "function balanceOfBatch(address[] accounts, uint256[] ids) view returns (uint256[])",
    "function uri(uint256 id) view returns (string)",
    "function supportsInterface(bytes4 interfaceId) view returns (bool)",
    "function safeTransferFrom(address from, address to, uint256 id, uint256 amount, bytes data)",
};

// Kept in checksum form so every address rule (normalizeEvmAddress) accepts them.
const std::vector<KnownErc20Token> KNOWN_ERC20_TOKENS = {
    {protocol::TALOXEN_TESTNET_CHAIN_ID, "0x411f287585f9aeACFa1a03A229662E89B2E5b6F1",
     "Taloxen Test Token", "TTT", 18},
};

// The last field is the standard, in the same spelling that detectNftStandard returns.
const std::vector<KnownNftCollection> KNOWN_NFT_COLLECTIONS = {
    {protocol::TALOXEN_TESTNET_CHAIN_ID, "0xA3cb144c854317C247611dF08B8970792E521956",
     "Taloxen Test Collectible", "TTC", "erc721"},
};

namespace {

// Parsed once; the interface lines are fixed.
struct TokenAbi {
  // Finds a function by name and number of inputs. If two lines agreed in both, the first would
  // win. The members below are filled through this method, so a missing line shows up as a
  // logic_error when tokenAbi is first called.
  static protocol::AbiFunction parse(const std::vector<std::string>& lines, std::string_view name,
                                     std::size_t inputs) {
    for (const auto& line : lines) {
      // An event line describes no callable function, so it is passed over before the function
      // parser sees it.
      if (line.rfind("event ", 0) == 0) continue;
      protocol::AbiFunction f = protocol::parseAbiFunction(line);
      if (f.name == name && f.inputs.size() == inputs) return f;
    }
    throw std::logic_error("missing ABI function " + std::string(name));
  }

  protocol::AbiFunction name = parse(ERC20_ABI, "name", 0);
  protocol::AbiFunction symbol = parse(ERC20_ABI, "symbol", 0);
  protocol::AbiFunction decimals = parse(ERC20_ABI, "decimals", 0);
  protocol::AbiFunction balanceOf = parse(ERC20_ABI, "balanceOf", 1);
  protocol::AbiFunction allowance = parse(ERC20_ABI, "allowance", 2);
  protocol::AbiFunction transfer = parse(ERC20_ABI, "transfer", 2);
  protocol::AbiFunction approve = parse(ERC20_ABI, "approve", 2);
  protocol::AbiFunction ownerOf = parse(ERC721_ABI, "ownerOf", 1);
  protocol::AbiFunction tokenURI = parse(ERC721_ABI, "tokenURI", 1);
  protocol::AbiFunction tokenOfOwnerByIndex = parse(ERC721_ABI, "tokenOfOwnerByIndex", 2);
  protocol::AbiFunction supportsInterface = parse(ERC721_ABI, "supportsInterface", 1);
  // The number in the member name keeps apart two functions that share one name: three inputs for
  // ERC-721 here, five for ERC-1155 below.
  protocol::AbiFunction safeTransferFrom721 = parse(ERC721_ABI, "safeTransferFrom", 3);
  protocol::AbiFunction balanceOfBatch = parse(ERC1155_ABI, "balanceOfBatch", 2);
  protocol::AbiFunction uri = parse(ERC1155_ABI, "uri", 1);
  protocol::AbiFunction safeTransferFrom1155 = parse(ERC1155_ABI, "safeTransferFrom", 5);
};

// Built on first use and only read afterwards. C++ runs this initialisation once even when several
// threads arrive together, as the tasks of readErc20Balances can.
const TokenAbi& tokenAbi() {
  static const TokenAbi instance;
  return instance;
}

// An empty text passes, so callers that need digits check the length as well. The cast matters
// because isxdigit is undefined for negative char values.
bool isHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Checks that a value fits the 256 bits of one ABI word and hands it on, so the encoders can check
// and use it in one expression.
const protocol::BigInt& requireUint256(const protocol::BigInt& value, std::string_view name) {
  return protocol::requireUintBits(value, 256, name);
}

protocol::AbiValue addressValue(std::string_view address) {
  return protocol::AbiValue::address(protocol::normalizeEvmAddress(address));
}

// ---- Exact-shape decoding ----

// "0x" + selector + exactly `words` 32-byte words, hex digits of either case.
bool matchesShape(std::string_view data, std::string_view selector, std::size_t words) {
  // Testing the length first keeps the substr calls below in range. Two words need 2 + 8 + 128 =
  // 138 characters and three need 202; longer data is refused too, so nothing can follow the
  // arguments unnoticed.
  if (data.size() != 2 + 8 + words * 64) return false;
  if (data.substr(0, 2) != "0x") return false;
  // Only the data is folded to lower case, so the selector passed in must already be lower case.
  if (common::asciiLowerCase(data.substr(2, 8)) != selector) return false;
  return isHexDigits(data.substr(10));
}

// Characters [from, to] inclusive, "0x" counted.
std::string_view span(std::string_view data, std::size_t from, std::size_t to) {
  return data.substr(from, to - from + 1);
}

// The offset is that of the first of 40 address digits, which come after the 24 digits that fill
// up the 32-byte word.
std::string addressAt(std::string_view data, std::size_t from) {
  return protocol::toChecksumAddress("0x" + std::string(span(data, from, from + 39)));
}

// Takes a full word of 64 digits. The "0x" in front makes the BigInt constructor read them as hex.
protocol::BigInt uintAt(std::string_view data, std::size_t from) {
  return protocol::BigInt("0x" + std::string(span(data, from, from + 63)));
}

// ---- Contract reads ----

std::string rpcUrlFor(const ChainOptions& options) {
  // The chain id goes through supportedChainId even when a custom URL is used. An empty URL counts
  // as none and leads to the URL of the chain's configuration.
  protocol::ChainId chainId = supportedChainId(options.chainId);
  if (options.rpcUrl && !options.rpcUrl->empty()) return *options.rpcUrl;
  return chainConfig(chainId)->rpcUrl;
}

// Makes one read-only call against the latest block and returns the decoded outputs in ABI order;
// callers take the first with at(0). Exceptions from chainRequest pass through, while an empty or
// undecodable answer becomes a UserError with the function name.
std::vector<protocol::AbiValue> readContract(const std::string& rpcUrl, const std::string& address,
                                             const protocol::AbiFunction& function,
                                             const std::vector<protocol::AbiValue>& args = {}) {
  Json call = {{"to", address}, {"data", protocol::bytesToHex(function.encodeCall(args))}};
  Json result = chainRequest(rpcUrl, "eth_call", Json::array({call, "latest"}));
  common::Bytes output;
  // An answer that is not text, or not valid hex, leaves output empty and so gets the same error
  // as "0x".
  if (result.is_string()) {
    try {
      output = protocol::hexToBytes(result.get<std::string>());
    } catch (const std::exception&) {
      output.clear();
    }
  }
  if (output.empty()) {
    throw UserError("The contract function \"" + function.name + "\" returned no data (\"0x\").");
  }
  try {
    return function.decodeResult(output);
  } catch (const protocol::AbiDecodeError&) {
    throw UserError("The contract function \"" + function.name +
                    "\" returned data that could not be decoded.");
  }
}

// A node answers "0x" for an address without code. Asking this first lets a caller report a
// missing contract instead of a later failure of some single function.
void requireContractCode(const std::string& rpcUrl, const std::string& address) {
  Json code = chainRequest(rpcUrl, "eth_getCode", Json::array({address, "latest"}));
  if (!code.is_string() || code.get<std::string>().empty() || code.get<std::string>() == "0x") {
    throw UserError(NO_CONTRACT_MESSAGE);
  }
}

// Rethrows the stored exception to reach its message. The result is never empty, so an error field
// made from it always has words to show.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::string message = e.what();
    return message.empty() ? "unknown error" : message;
  } catch (...) {
    return "unknown error";
  }
}

// Text of a name() or symbol() answer: a 32-byte hex text is the UTF-8 text
// those bytes hold (some tokens return bytes32 names rendered as hex).
std::string cleanTokenText(const std::optional<std::string>& value) {
  if (!value) return "";
  const std::string& text = *value;
  // Only "0x" with exactly 64 digits is taken as bytes; an ordinary name is returned unchanged.
  // For example, 0x545454 followed by 58 zeros becomes "TTT" once the zero bytes at the end are
  // removed below.
  if (text.size() != 66 || text.substr(0, 2) != "0x" || !isHexDigits(text.substr(2))) return text;
  common::Bytes bytes = protocol::hexToBytes(text);
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  if (auto decoded = protocol::decodeUtf8(bytes)) return *decoded;
  // Invalid sequences become U+FFFD, as a lenient text decoder shows them.
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool matched = false;
    // A UTF-8 character has 1 to 4 bytes, and the shortest piece that decodes is taken, so each
    // turn consumes one character. The test on i + len keeps the view inside the buffer near its
    // end.
    for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      if (auto piece = protocol::decodeUtf8(common::ByteView(bytes.data() + i, len))) {
        out += *piece;
        i += len;
        matched = true;
        break;
      }
    }
    // A byte that starts no valid character is replaced alone, and the scan goes on at the next
    // byte: 41 FF 42 becomes "A", U+FFFD, "B". Without this step, bad input would keep the loop
    // running forever.
    if (!matched) {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Collects a read that is allowed to fail: a standard exception from the request, the decoding or
// an empty output list gives nullopt. It uses up the future, whose result can be fetched only
// once.
std::optional<std::string> optionalText(std::future<std::vector<protocol::AbiValue>>& future) {
  try {
    return future.get().at(0).text();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Token ids are uint256 values; the digit bounds come first, so a huge id
// costs nothing and is never echoed back whole.
protocol::BigInt parseTokenId(const std::string& text) {
  std::string_view trimmed = protocol::jsTrim(text);
  auto invalid = [&] {
    return UserError("Invalid token id: " + std::string(trimmed.substr(0, 80)) +
                     (trimmed.size() > 80 ? "…" : ""));
  };
  if (trimmed.empty()) throw invalid();
  protocol::BigInt value;
  // A bare "0x" has just two characters, so it goes to the decimal branch and is refused there
  // because of the x.
  if (trimmed.size() > 2 && (trimmed.substr(0, 2) == "0x" || trimmed.substr(0, 2) == "0X")) {
    std::string_view digits = trimmed.substr(2);
    if (digits.size() > protocol::MAX_QUANTITY_HEX_DIGITS || !isHexDigits(digits)) throw invalid();
    value = protocol::hexDigitsValue(digits);
  } else {
    if (trimmed.size() > protocol::MAX_QUANTITY_DECIMAL_DIGITS ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw invalid();
    }
    value = protocol::decimalDigitsValue(trimmed);
  }
  // A digit count cannot bound the value exactly: 2^256 - 1 has 78 decimal digits, but so does the
  // larger number made of 78 nines.
  if (value > (protocol::BigInt(1) << 256) - 1) throw invalid();
  return value;
}

protocol::AbiValue interfaceIdValue(std::string_view interfaceId) {
  return protocol::AbiValue::bytesValue(protocol::hexToBytes(interfaceId));
}

// Looks at the shape only and not at the checksum, so an address in lower case passes and
// discoverIndexedAssets can put it in checksum form. The string test must come first because
// get_ref throws for other JSON kinds.
bool isAddressText(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 42 && text.substr(0, 2) == "0x" && isHexDigits(text.substr(2));
}

}  // namespace

// ---- Call data ----------------------------------------------------------------------

std::string encodeErc20Transfer(std::string_view to, const protocol::BigInt& amount) {
  // The call has 4 + 2 * 32 = 68 bytes, the layout that decodeErc20Transfer reads back.
  return protocol::bytesToHex(tokenAbi().transfer.encodeCall(
      {addressValue(to), protocol::AbiValue::integerValue(requireUint256(amount, "amount"))}));
}

std::string encodeErc20Approve(std::string_view spender, const protocol::BigInt& amount) {
  // approve sets the allowance to this amount and does not add to it, so an amount of 0 withdraws
  // an earlier approval.
  return protocol::bytesToHex(tokenAbi().approve.encodeCall(
      {addressValue(spender), protocol::AbiValue::integerValue(requireUint256(amount, "amount"))}));
}

std::string encodeErc721Transfer(std::string_view from, std::string_view to,
                                 const protocol::BigInt& tokenId) {
  // Uses safeTransferFrom and not transferFrom, so a receiving contract has to accept the token or
  // the transfer reverts.
  return protocol::bytesToHex(tokenAbi().safeTransferFrom721.encodeCall(
      {addressValue(from), addressValue(to),
       protocol::AbiValue::integerValue(requireUint256(tokenId, "tokenId"))}));
}

std::string encodeErc1155Transfer(std::string_view from, std::string_view to,
                                  const protocol::BigInt& id, const protocol::BigInt& amount) {
  // The ERC-1155 function has five inputs, so the trailing data must be encoded even though it is
  // empty here.
  return protocol::bytesToHex(tokenAbi().safeTransferFrom1155.encodeCall(
      {addressValue(from), addressValue(to),
       protocol::AbiValue::integerValue(requireUint256(id, "id")),
       protocol::AbiValue::integerValue(requireUint256(amount, "amount")),
       protocol::AbiValue::bytesValue({})}));
}

std::optional<Erc20TransferCall> decodeErc20Transfer(std::string_view data) {
  if (!matchesShape(data, "a9059cbb", 2)) return std::nullopt;
  // Offsets count the "0x". The first word starts at 2 + 8 = 10 and its address at 10 + 24 = 34;
  // the second word starts at 10 + 64 = 74.
  return Erc20TransferCall{addressAt(data, 34), uintAt(data, 74)};
}

std::optional<Erc20TransferFromCall> decodeErc20TransferFrom(std::string_view data) {
  if (!matchesShape(data, "23b872dd", 3)) return std::nullopt;
  // The second address starts at 74 + 24 = 98, and the third word, the amount, at 10 + 2 * 64 =
  // 138.
  return Erc20TransferFromCall{addressAt(data, 34), addressAt(data, 98), uintAt(data, 138)};
}

std::optional<Erc721TransferCall> decodeErc721Transfer(std::string_view data) {
  // safeTransferFrom with three inputs and transferFrom share one argument layout, so the same
  // offsets serve both. The second selector is the one decodeErc20TransferFrom accepts too, so a
  // match does not tell which kind of contract is called.
  if (!matchesShape(data, "42842e0e", 3) && !matchesShape(data, "23b872dd", 3)) {
    return std::nullopt;
  }
  return Erc721TransferCall{addressAt(data, 34), addressAt(data, 98), uintAt(data, 138)};
}

OrderedJson toJson(const Erc20TransferCall& call) {
  OrderedJson out;
  out["to"] = call.to;
  out["amount"] = call.amount.str();
  return out;
}

OrderedJson toJson(const Erc20TransferFromCall& call) {
  OrderedJson out;
  out["from"] = call.from;
  out["to"] = call.to;
  out["amount"] = call.amount.str();
  return out;
}

OrderedJson toJson(const Erc721TransferCall& call) {
  OrderedJson out;
  out["from"] = call.from;
  out["to"] = call.to;
  out["tokenId"] = call.tokenId.str();
  return out;
}

// ---- ERC-20 reads ---------------------------------------------------------------------

OrderedJson toJson(const Erc20Metadata& metadata) {
  OrderedJson out;
  out["address"] = metadata.address;
  out["name"] = metadata.name;
  out["symbol"] = metadata.symbol;
  out["decimals"] = metadata.decimals;
  return out;
}

// Name and symbol may fail and then get placeholders. Decimals may not: without them an amount
// cannot be scaled, so the whole read ends in an error.
Erc20Metadata readErc20Metadata(std::string_view token, const ChainOptions& options) {
  std::string address = protocol::normalizeEvmAddress(token);
  std::string rpcUrl = rpcUrlFor(options);
  requireContractCode(rpcUrl, address);

  const auto& abi = tokenAbi();
  auto read = [&](const protocol::AbiFunction& function) {
    // The task keeps references to rpcUrl and address. They stay valid even when an exception
    // leaves the method, because the futures are declared later, are destroyed first, and a future
    // from std::async waits for its task when destroyed.
    return std::async(std::launch::async, [&rpcUrl, &address, &function] {
      return readContract(rpcUrl, address, function);
    });
  };
  auto name = read(abi.name);
  auto symbol = read(abi.symbol);
  auto decimals = read(abi.decimals);

  std::optional<std::string> nameText = optionalText(name);
  std::optional<std::string> symbolText = optionalText(symbol);
  std::optional<unsigned> decimalsValue;
  // An exception from the request, the decoding or the conversion leads to the same message,
  // whatever its cause.
  try {
    decimalsValue = static_cast<unsigned>(decimals.get().at(0).toUint64());
  } catch (const std::exception&) {
    decimalsValue.reset();
  }
  if (!decimalsValue) throw UserError(NO_DECIMALS_MESSAGE);

  Erc20Metadata metadata;
  metadata.address = address;
  // Names and symbols are the contract's own words: stored and shown only
  // cleaned of hidden characters and capped.
  metadata.name = cleanChainText(cleanTokenText(nameText), TOKEN_NAME_MAX_CHARACTERS);
  metadata.symbol = cleanChainText(cleanTokenText(symbolText), TOKEN_SYMBOL_MAX_CHARACTERS);
  // Tested after cleaning, so a name that cleaning leaves empty gets the placeholder as well.
  if (metadata.name.empty()) metadata.name = "Unknown token";
  if (metadata.symbol.empty()) metadata.symbol = "TOKEN";
  metadata.decimals = *decimalsValue;
  return metadata;
}

// Calls balanceOf without asking for the contract's code first, which saves a request. An address
// without a contract shows up as the "returned no data" error of readContract.
protocol::BigInt readErc20Balance(std::string_view token, std::string_view owner,
                                  const ChainOptions& options) {
  std::string address = protocol::normalizeEvmAddress(token);
  protocol::AbiValue ownerValue = addressValue(owner);
  return readContract(rpcUrlFor(options), address, tokenAbi().balanceOf, {ownerValue})
      .at(0)
      .integer;
}

protocol::BigInt readErc20Allowance(std::string_view token, std::string_view owner,
                                    std::string_view spender, const ChainOptions& options) {
  std::string address = protocol::normalizeEvmAddress(token);
  protocol::AbiValue ownerValue = addressValue(owner);
  protocol::AbiValue spenderValue = addressValue(spender);
  // The owner must come before the spender. Both are addresses, so a swapped pair would still
  // encode and would read a different allowance.
  return readContract(rpcUrlFor(options), address, tokenAbi().allowance, {ownerValue, spenderValue})
      .at(0)
      .integer;
}

// Starts one thread for each token, so the wait is near that of the slowest read, and returns the
// results in input order. A token that fails marks only its own entry. The owner is normalised
// inside each read, so a bad owner marks every entry and does not throw.
std::vector<Erc20BalanceResult> readErc20Balances(const std::vector<std::string>& tokens,
                                                  std::string_view owner,
                                                  const ChainOptions& options) {
  std::string ownerText(owner);
  std::vector<std::future<protocol::BigInt>> reads;
  reads.reserve(tokens.size());
  for (const auto& token : tokens) {
    reads.push_back(std::async(std::launch::async, [token, ownerText, options] {
      return readErc20Balance(token, ownerText, options);
    }));
  }
  std::vector<Erc20BalanceResult> results;
  results.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Erc20BalanceResult result;
    result.address = tokens[i];
    try {
      result.balance = reads[i].get();
    } catch (...) {
      // With error set, this zero only fills the field and was not read from the chain, so callers
      // must look at error first.
      result.balance = 0;
      result.error = errorText(std::current_exception());
    }
    results.push_back(std::move(result));
  }
  return results;
}

// Does the same for whole token records: the addresses go to the overload above, and each record
// comes back with its own fields kept and the balance added.
std::vector<OrderedJson> readErc20Balances(const std::vector<OrderedJson>& tokens,
                                           std::string_view owner, const ChainOptions& options) {
  std::vector<std::string> addresses;
  addresses.reserve(tokens.size());
  for (const auto& token : tokens) {
    auto it = token.is_object() ? token.find("address") : token.end();
    // A record without a text address still adds an empty entry, because tokens[i], addresses[i]
    // and balances[i] must describe the same token.
    addresses.push_back(it != token.end() && it->is_string() ? it->get<std::string>() : "");
  }
  auto balances = readErc20Balances(addresses, owner, options);
  std::vector<OrderedJson> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    OrderedJson record = tokens[i].is_object() ? tokens[i] : OrderedJson::object();
    record["balance"] = balances[i].balance.str();
    if (balances[i].error) {
      record["error"] = *balances[i].error;
    } else {
      // The record may come from an earlier call, so an old error has to go once the read
      // succeeds.
      record.erase("error");
    }
    out.push_back(std::move(record));
  }
  return out;
}

// ---- Collectibles ------------------------------------------------------------------------

std::optional<std::string> detectNftStandard(std::string_view contract,
                                             const ChainOptions& options) {
  std::string address = protocol::normalizeEvmAddress(contract);
  std::string rpcUrl = rpcUrlFor(options);
  requireContractCode(rpcUrl, address);

  const auto& abi = tokenAbi();
  // A failed call counts as "not supported", because a contract without supportsInterface often
  // reverts or returns nothing.
  auto supports = [&](std::string_view interfaceId) {
    try {
      return readContract(rpcUrl, address, abi.supportsInterface, {interfaceIdValue(interfaceId)})
          .at(0)
          .boolean;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (supports(ERC1155_INTERFACE_ID)) return "erc1155";
  if (supports(ERC721_INTERFACE_ID)) return "erc721";

  // A contract that announces neither standard is probed with token id 1. An answer that decodes
  // is enough; the owner in it is not used.
  try {
    readContract(rpcUrl, address, abi.ownerOf, {protocol::AbiValue::integerValue(1)});
    return "erc721";
  } catch (const std::exception& error) {
    std::string message = common::asciiLowerCase(error.what());
    auto function = message.find("function");
    // Adding 8 skips the word "function" itself, so "not found" has to come after it. A message
    // such as "Function ownerOf not found" matches and gives no standard.
    bool missingFunction = function != std::string::npos &&
                           message.find("not found", function + 8) != std::string::npos;
    if (missingFunction || message.find("reverted") != std::string::npos) return std::nullopt;
    // Any other failure (a token 1 that exists elsewhere, an odd node
    // answer) still points at an ERC-721 without ERC-165.
    return "erc721";
  }
}

OrderedJson toJson(const NftCollection& collection) {
  OrderedJson out;
  out["address"] = collection.address;
  out["standard"] = collection.standard;
  out["name"] = collection.name;
  out["symbol"] = collection.symbol;
  return out;
}

NftCollection readNftCollection(std::string_view contract, const ChainOptions& options) {
  std::string address = protocol::normalizeEvmAddress(contract);
  // detectNftStandard also checks that the address holds contract code, so the check is not
  // repeated here.
  auto standard = detectNftStandard(address, options);
  if (!standard) throw UserError(NOT_NFT_MESSAGE);

  std::string rpcUrl = rpcUrlFor(options);
  const auto& abi = tokenAbi();
  auto name =
      std::async(std::launch::async, [&] { return readContract(rpcUrl, address, abi.name); });
  auto symbol =
      std::async(std::launch::async, [&] { return readContract(rpcUrl, address, abi.symbol); });
  // ERC-1155 does not demand name() or symbol(), so a failed read is acceptable here. The name
  // falls back to "Collection", while the symbol may stay empty.
  std::string nameText = cleanChainText(optionalText(name).value_or(""), TOKEN_NAME_MAX_CHARACTERS);
  std::string symbolText =
      cleanChainText(optionalText(symbol).value_or(""), TOKEN_SYMBOL_MAX_CHARACTERS);
  return NftCollection{address, *standard, nameText.empty() ? "Collection" : nameText, symbolText};
}

// Walks the owner's ids by index from 0, one call after another. The walk stops at the first
// failure and keeps the ids found so far, so a contract without tokenOfOwnerByIndex gives an empty
// list. A balance that cannot be read gives an empty list too.
std::vector<std::string> readErc721OwnedTokenIds(std::string_view contract, std::string_view owner,
                                                 const ChainOptions& options, std::size_t limit) {
  std::string address = protocol::normalizeEvmAddress(contract);
  protocol::AbiValue ownerValue = addressValue(owner);
  std::string rpcUrl = rpcUrlFor(options);
  const auto& abi = tokenAbi();

  protocol::BigInt balance;
  try {
    balance = readContract(rpcUrl, address, abi.balanceOf, {ownerValue}).at(0).integer;
  } catch (const std::exception&) {
    return {};
  }
  // Compared as big integers before narrowing, because a balance can be wider than 64 bits. With a
  // limit of 50, a balance of 3 gives 3 and a balance of 120 gives 50.
  std::size_t count = balance < protocol::BigInt(limit)
                          ? static_cast<std::size_t>(balance.convert_to<std::uint64_t>())
                          : limit;

  std::vector<std::string> ids;
  for (std::size_t index = 0; index < count; ++index) {
    try {
      auto result = readContract(rpcUrl, address, abi.tokenOfOwnerByIndex,
                                 {ownerValue, protocol::AbiValue::integerValue(index)});
      ids.push_back(result.at(0).integer.str());
    } catch (const std::exception&) {
      break;
    }
  }
  return ids;
}

OrderedJson toJson(const OwnedNft& item) {
  OrderedJson out;
  out["tokenId"] = item.tokenId;
  out["amount"] = item.amount.str();
  return out;
}

// Keeps the ids that the owner holds at the latest block, in the order given. Any standard other
// than "erc1155" takes the ownerOf route. An id that cannot be parsed throws and ends the whole
// call before the contract is read.
std::vector<OwnedNft> filterOwnedTokenIds(std::string_view contract, std::string_view standard,
                                          std::string_view owner,
                                          const std::vector<std::string>& tokenIds,
                                          const ChainOptions& options) {
  std::string address = protocol::normalizeEvmAddress(contract);
  std::string ownerAddress = protocol::normalizeEvmAddress(owner);
  std::string rpcUrl = rpcUrlFor(options);
  const auto& abi = tokenAbi();

  std::vector<std::string> unique;
  std::vector<protocol::BigInt> ids;
  std::set<std::string> seen;
  for (const auto& id : tokenIds) {
    // Repeats are found by their text, and the first one stays. The two vectors grow together, so
    // unique[i] is the caller's spelling of ids[i], and that spelling is what the result reports.
    if (!seen.insert(id).second) continue;
    ids.push_back(parseTokenId(id));
    unique.push_back(id);
  }
  if (unique.empty()) return {};

  std::vector<OwnedNft> owned;
  if (standard == "erc1155") {
    // The owner is repeated once for each id, because balanceOfBatch needs two lists of equal
    // length.
    std::vector<protocol::AbiValue> accounts(unique.size(),
                                             protocol::AbiValue::address(ownerAddress));
    std::vector<protocol::AbiValue> idValues;
    for (const auto& id : ids) idValues.push_back(protocol::AbiValue::integerValue(id));
    // One request covers all ids, so its failure throws and is not put down to a single id as in
    // the ERC-721 branch.
    auto result = readContract(rpcUrl, address, abi.balanceOfBatch,
                               {protocol::AbiValue::list(std::move(accounts)),
                                protocol::AbiValue::list(std::move(idValues))});
    const auto& amounts = result.at(0).items;
    for (std::size_t i = 0; i < unique.size(); ++i) {
      // An answer shorter than the question counts as zero for the rest. For ids 5 and 9 with
      // amounts 0 and 3, only 9 is returned, with amount 3.
      protocol::BigInt amount = i < amounts.size() ? amounts[i].integer : protocol::BigInt(0);
      if (amount > 0) owned.push_back(OwnedNft{unique[i], amount});
    }
    return owned;
  }

  std::vector<std::future<std::string>> owners;
  owners.reserve(ids.size());
  for (const auto& id : ids) {
    // Runs one thread for each id. The references stay valid because owners is declared after
    // rpcUrl and address, and its futures wait for their tasks when destroyed.
    owners.push_back(std::async(std::launch::async, [&rpcUrl, &address, &abi, id] {
      return readContract(rpcUrl, address, abi.ownerOf, {protocol::AbiValue::integerValue(id)})
          .at(0)
          .addressHex();
    }));
  }
  for (std::size_t i = 0; i < unique.size(); ++i) {
    try {
      // An ERC-721 token has a single owner, so a match means an amount of 1.
      if (protocol::sameAddress(owners[i].get(), ownerAddress))
        owned.push_back(OwnedNft{unique[i], 1});
    } catch (const std::exception&) {
      // An id whose owner cannot be read is simply not shown.
    }
  }
  return owned;
}

std::string substituteTokenIdPlaceholder(std::string_view uri, const protocol::BigInt& id) {
  // ERC-1155 wants the id as 64 lower-case hex digits without "0x": id 10 becomes 63 zeros
  // followed by "a".
  std::string hex = common::asciiLowerCase(id.str(0, std::ios_base::hex));
  if (hex.size() < 64) hex.insert(0, 64 - hex.size(), '0');
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t next = uri.find("{id}", at);
    if (next == std::string_view::npos) break;
    out.append(uri.substr(at, next - at));
    out += hex;
    // Skips the four characters of "{id}". The search goes on in uri and not in out, so inserted
    // digits are not scanned again.
    at = next + 4;
  }
  // Adds what follows the last placeholder, or the whole uri when it has none.
  out.append(uri.substr(at));
  return out;
}

std::optional<std::string> readTokenUri(std::string_view contract, std::string_view standard,
                                        const protocol::BigInt& tokenId,
                                        const ChainOptions& options) {
  // The address is normalised inside the try, so an exception from that step also gives nullopt,
  // just like a failed read.
  try {
    std::string address = protocol::normalizeEvmAddress(contract);
    std::string rpcUrl = rpcUrlFor(options);
    const auto& abi = tokenAbi();
    if (standard == "erc1155") {
      auto result =
          readContract(rpcUrl, address, abi.uri, {protocol::AbiValue::integerValue(tokenId)});
      return substituteTokenIdPlaceholder(result.at(0).text(), tokenId);
    }
    return readContract(rpcUrl, address, abi.tokenURI, {protocol::AbiValue::integerValue(tokenId)})
        .at(0)
        .text();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- Discovery ---------------------------------------------------------------------------

OrderedJson toJson(const IndexedAssets& assets) {
  OrderedJson out;
  out["address"] = assets.address;
  out["erc20"] = assets.erc20;
  out["erc721"] = assets.erc721;
  out["erc1155"] = assets.erc1155;
  out["indexedAt"] = assets.indexedAt;
  return out;
}

IndexedAssets discoverIndexedAssets(std::string_view address, std::string_view indexerUrl) {
  std::string checksum = protocol::normalizeEvmAddress(address);
  std::string base(indexerUrl);
  // Drops one slash at the end, so a base with or without it leads to the same path.
  if (!base.empty() && base.back() == '/') base.pop_back();
  HttpResponse response =
      httpGetJson(base + "/address/" + checksum + "/assets", chainRequestHttpOptions());
  if (!response.ok()) throw UserError("Indexer answered HTTP " + std::to_string(response.status));
  Json body = parseJsonBody(response);

  IndexedAssets assets;
  assets.address = checksum;
  // Filters one list of the indexer's answer. A missing list, or a value that is not a list, gives
  // an empty one. Entries without an address-shaped contract are passed over singly, so an odd
  // entry does not cost the others; kept entries hold their other fields as received.
  auto keep = [&body](const char* name) {
    Json list = Json::array();
    if (!body.is_object()) return list;
    auto it = body.find(name);
    if (it == body.end() || !it->is_array()) return list;
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto contract = entry.find("contract");
      if (contract == entry.end() || !isAddressText(*contract)) continue;
      Json copy = entry;
      copy["contract"] = protocol::toChecksumAddress(contract->get<std::string>());
      list.push_back(std::move(copy));
    }
    return list;
  };
  assets.erc20 = keep("erc20");
  assets.erc721 = keep("erc721");
  assets.erc1155 = keep("erc1155");
  // Without this field in the body, indexedAt keeps the value that IndexedAssets starts with.
  if (body.is_object() && body.contains("indexedAt")) assets.indexedAt = body["indexedAt"];
  return assets;
}

// ---- Known assets ---------------------------------------------------------------------------

std::string formatTokenBalance(const protocol::BigInt& amount, unsigned decimals) {
  std::string full = protocol::formatTokenUnits(amount, decimals, 6);
  // When the text has no point, find gives npos and substr takes all of it.
  std::string whole = full.substr(0, full.find('.'));
  if (whole.size() <= TOKEN_BALANCE_MAX_WHOLE_DIGITS) return full;
  // A whole part over the limit is shown by its first three digits and an exponent, cut and not
  // rounded. If 31 digits are over it, a number starting 1299 gives 1.29e+30, one starting 1500
  // gives 1.5e+30 and one starting 1000 gives 1e+30.
  std::string fraction = whole.substr(1, 2);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return whole.substr(0, 1) + (fraction.empty() ? "" : "." + fraction) + "e+" +
         std::to_string(whole.size() - 1);
}

// Returns copies of the entries for one chain, or an empty vector when the table has none for it.
std::vector<KnownErc20Token> knownErc20Tokens(protocol::ChainId chainId) {
  std::vector<KnownErc20Token> out;
  for (const auto& token : KNOWN_ERC20_TOKENS) {
    if (token.chainId == chainId) out.push_back(token);
  }
  return out;
}

std::vector<KnownNftCollection> knownNftCollections(protocol::ChainId chainId) {
  std::vector<KnownNftCollection> out;
  for (const auto& collection : KNOWN_NFT_COLLECTIONS) {
    if (collection.chainId == chainId) out.push_back(collection);
  }
  return out;
}

OrderedJson toJson(const KnownErc20Token& token) {
  OrderedJson out;
  out["address"] = token.address;
  out["name"] = token.name;
  out["symbol"] = token.symbol;
  out["decimals"] = token.decimals;
  out["chainId"] = token.chainId;
  return out;
}

// Carries the chain id, which the NftCollection form read from a contract does not have.
OrderedJson toJson(const KnownNftCollection& collection) {
  OrderedJson out;
  out["address"] = collection.address;
  out["standard"] = collection.standard;
  out["name"] = collection.name;
  out["symbol"] = collection.symbol;
  out["chainId"] = collection.chainId;
  return out;
}

}  // namespace taloxen::chain
