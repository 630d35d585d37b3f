// Commands (arguments -> result). Amounts in arguments are decimal text
// (optionally "-"), "0x" quantities or safe-integer numbers; amounts in
// results are decimal text in base units. Optional arguments take the
// defaults shown. Rule violations fail with the user-facing message.
//
//   format_balance_wei        {wei, fractionDigits = 4}                 -> text
//   format_token_amount       {amount, decimals, fractionDigits = 4}    -> text
//   format_native_amount_input {wei, decimals = 18, maximumFractionDigits = 6} -> text
//   format_token_units        {amount, decimals, maximumFractionDigits = 6} -> text
//   parse_native_amount_to_wei {text, decimals = 18}                    -> wei text
//   parse_tlx_to_wei          {text}                                    -> wei text
//   parse_token_amount        {text, decimals}                          -> amount text
//   group_thousands           {text}                                    -> text ("65,536")
//   is_valid_evm_address      {text}                                    -> boolean
//   normalize_evm_address     {text}                                    -> checksum address
//   format_address            {address, head = 6, tail = 4}             -> text
//   same_address              {a, b}                                    -> boolean
//   explorer_tx_url           {hash, chainId = 84137}                   -> URL
//   explorer_address_url      {address, chainId = 84139}                -> URL
//   explorer_proof_url        {path, chainId = 84139}                   -> URL
#include "core/chain/chain_format_commands.h"

#include <cmath>

#include "core/chain/explorer_links.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"

namespace taloxen::chain {

using bridge::ArgumentError;
using bridge::Json;

namespace {

// Turns a JSON number or text into an exact integer by trying each accepted form in turn; whatever
// matches none of them falls through to the one ArgumentError at the end.
protocol::BigInt amountArgument(const Json& args, std::string_view command, std::string_view name) {
  const Json& value = bridge::requireArgument(args, command, name);
  if (value.is_number_integer()) return protocol::BigInt(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return protocol::BigInt(value.get<std::uint64_t>());
  if (value.is_number()) {
    // A number written with a fraction or exponent arrives as a double: 1e3 is taken as 1000,
    // while 1.5 differs from its truncation and is refused. Above 2^53 - 1 neighbouring integers
    // can share one double, so the amount meant can no longer be told and is refused too.
    double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number &&
        std::fabs(number) <= 9007199254740991.0) {
      return protocol::BigInt(static_cast<std::int64_t>(number));
    }
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    // The sign is cut off so that the digit test sees digits alone: "-25" gives body "25" and the
    // value -25. A lone "-" leaves an empty body, which counts as no digits and ends in the error.
    bool negative = !text.empty() && text.front() == '-';
    std::string body = negative ? text.substr(1) : text;
    bool digits = !body.empty() && body.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      protocol::BigInt magnitude = protocol::decimalDigitsValue(body);
      return negative ? protocol::BigInt(-magnitude) : magnitude;
    }
    // Hex carries no sign, so "-0x10" is refused although "0x10" gives 16. The size test keeps out
    // a bare "0x", which has no digits to read.
    if (!negative && protocol::isHex(body) && body.size() > 2)
      return protocol::quantityToBigInt(body);
  }
  throw ArgumentError(command, name, "expected an integer amount");
}

// An optional non-negative integer argument with a default.
unsigned countArgument(const Json& args, std::string_view command, std::string_view name,
                       unsigned fallback, unsigned maximum) {
  const std::string key(name);
  // Absent and null both mean the default. The presence test must come before args[key], since a
  // const object cannot create a missing key on access.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    return fallback;
  }
  double value = bridge::requireNumber(args, command, name);
  // Stated as what must hold and then negated, so a NaN, which fails these comparisons, is refused
  // as well. With maximum 100, 4.0 passes, and -1, 2.5 and 101 throw. The cast below relies on
  // this range, as converting an out-of-range double to unsigned is undefined.
  if (!(value >= 0 && value <= maximum && std::trunc(value) == value)) {
    throw ArgumentError(command, name, "expected an integer from 0 to " + std::to_string(maximum));
  }
  return static_cast<unsigned>(value);
}

unsigned requiredCount(const Json& args, std::string_view command, std::string_view name,
                       unsigned maximum) {
  // This check has to come first: countArgument alone would read a missing argument as its
  // fallback of 0, and an amount would then be scaled by no decimals at all.
  bridge::requireArgument(args, command, name);
  return countArgument(args, command, name, 0, maximum);
}

protocol::ChainId chainIdArgument(const Json& args, std::string_view command,
                                  protocol::ChainId fallback) {
  if (!args.is_object() || !args.contains("chainId") || args["chainId"].is_null()) return fallback;
  double value = bridge::requireNumber(args, command, "chainId");
  // The bounds are checked on the double, before the cast, so 0, a negative id, a fraction or an
  // id above MAX_CHAIN_ID throws instead of being converted to some other chain.
  if (!(value >= 1 && value <= static_cast<double>(protocol::MAX_CHAIN_ID) &&
        std::trunc(value) == value)) {
    throw ArgumentError(command, "chainId", "expected a positive integer chain id");
  }
  return static_cast<protocol::ChainId>(value);
}

std::optional<std::string> optionalTextArgument(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  // Anything but a string reads as absent, without an error, so the caller must accept nullopt for
  // a mistyped value too.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// No command here names a queue, so calls may overlap; the handlers capture nothing and keep no
// state between calls. Each passes its own name down so that an ArgumentError points to the right
// command.
void registerChainFormatCommands(bridge::CommandRegistry& registry) {
  registry.add("format_balance_wei", [](const Json& args) {
    constexpr auto c = "format_balance_wei";
    return Json(protocol::formatBalanceWei(
        amountArgument(args, c, "wei"),
        static_cast<int>(countArgument(args, c, "fractionDigits", 4, 100))));
  });
  registry.add("format_token_amount", [](const Json& args) {
    constexpr auto c = "format_token_amount";
    // A token's decimals have no default, since they differ from token to token: 1500000 base
    // units mean 1.5 with 6 decimals.
    return Json(protocol::formatTokenAmount(
        amountArgument(args, c, "amount"),
        requiredCount(args, c, "decimals", protocol::kMaxAmountDecimals),
        static_cast<int>(countArgument(args, c, "fractionDigits", 4, 100))));
  });
  registry.add("format_native_amount_input", [](const Json& args) {
    constexpr auto c = "format_native_amount_input";
    return Json(protocol::formatNativeAmountInput(
        amountArgument(args, c, "wei"),
        countArgument(args, c, "decimals", 18, protocol::kMaxAmountDecimals),
        countArgument(args, c, "maximumFractionDigits", 6, protocol::kMaxAmountDecimals)));
  });
  registry.add("format_token_units", [](const Json& args) {
    constexpr auto c = "format_token_units";
    return Json(protocol::formatTokenUnits(
        amountArgument(args, c, "amount"),
        requiredCount(args, c, "decimals", protocol::kMaxAmountDecimals),
        countArgument(args, c, "maximumFractionDigits", 6, protocol::kMaxAmountDecimals)));
  });
  registry.add("parse_native_amount_to_wei", [](const Json& args) {
    constexpr auto c = "parse_native_amount_to_wei";
    // The result leaves as text because a page that reads JSON numbers as doubles would round wei
    // amounts above 2^53.
    return Json(protocol::parseNativeAmountToWei(
                    bridge::requireString(args, c, "text"),
                    countArgument(args, c, "decimals", 18, protocol::kMaxAmountDecimals))
                    .str());
  });
  registry.add("parse_tlx_to_wei", [](const Json& args) {
    return Json(
        protocol::parseTlxToWei(bridge::requireString(args, "parse_tlx_to_wei", "text")).str());
  });
  registry.add("parse_token_amount", [](const Json& args) {
    constexpr auto c = "parse_token_amount";
    return Json(
        protocol::parseTokenAmount(bridge::requireString(args, c, "text"),
                                   requiredCount(args, c, "decimals", protocol::kMaxAmountDecimals))
            .str());
  });
  registry.add("group_thousands", [](const Json& args) {
    return Json(protocol::groupThousands(bridge::requireString(args, "group_thousands", "text")));
  });
  registry.add("is_valid_evm_address", [](const Json& args) {
    // Uses requireArgument, not requireString, so that a number answers false instead of throwing;
    // a missing text still throws. The type test must precede get, which throws on a non-string.
    const Json& text = bridge::requireArgument(args, "is_valid_evm_address", "text");
    return Json(text.is_string() && protocol::isValidEvmAddress(text.get<std::string>()));
  });
  registry.add("normalize_evm_address", [](const Json& args) {
    return Json(protocol::normalizeEvmAddress(
        bridge::requireString(args, "normalize_evm_address", "text")));
  });
  registry.add("format_address", [](const Json& args) {
    constexpr auto c = "format_address";
    return Json(protocol::formatAddress(bridge::requireString(args, c, "address"),
                                        countArgument(args, c, "head", 6, 42),
                                        countArgument(args, c, "tail", 4, 42)));
  });
  registry.add("same_address", [](const Json& args) {
    return Json(
        protocol::sameAddress(optionalTextArgument(args, "a"), optionalTextArgument(args, "b")));
  });
  registry.add("explorer_tx_url", [](const Json& args) {
    constexpr auto c = "explorer_tx_url";
    return Json(explorerTxUrl(bridge::requireString(args, c, "hash"),
                              chainIdArgument(args, c, protocol::TALOXEN_DEVNET_CHAIN_ID)));
  });
  registry.add("explorer_address_url", [](const Json& args) {
    constexpr auto c = "explorer_address_url";
    return Json(explorerAddressUrl(bridge::requireString(args, c, "address"),
                                   chainIdArgument(args, c, protocol::TALOXEN_MAINNET_CHAIN_ID)));
  });
  // A chainId that is present but invalid throws; the default network stands in only for an absent
  // or null one.
  registry.add("explorer_proof_url", [](const Json& args) {
    constexpr auto c = "explorer_proof_url";
    return Json(explorerProofUrl(bridge::requireString(args, c, "path"),
                                 chainIdArgument(args, c, protocol::TALOXEN_MAINNET_CHAIN_ID)));
  });
}

}  // namespace taloxen::chain
