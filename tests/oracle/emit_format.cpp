// Chain formats: EIP-55 checksums, TaloxenPQTxV1 RLP (raw transaction and
// signing hash) on edge and random fields, CREATE2 account addresses with
// their ABI-encoded constructor arguments, amount display rounding, number
// printing and UTF-8 encoding.
#include <bit>
#include <cmath>
#include <cstring>

#include "core/protocol/abi.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/protocol/creation_code.h"
#include "core/protocol/network_profiles.h"
#include "core/protocol/pq_transaction.h"
#include "tests/oracle/vector_tool.h"

namespace {
using taloxen::oracle::Json;
using taloxen::oracle::VectorContext;
namespace protocol = taloxen::protocol;
namespace common = taloxen::common;
using protocol::BigInt;

std::string hexOf(const common::Bytes& bytes) {
  return common::toPrefixedHex(bytes);
}

// Draws the bit length first and the value second, so short integers turn up as often as long
// ones. For 70 bits the loop joins two 64-bit words and the mask keeps the low 70 bits; the top
// bit may be zero, so the result can be shorter than drawn. Zero bits gives 0 without drawing a
// word.
BigInt randomInteger(VectorContext& ctx, unsigned maxBits) {
  unsigned bits = static_cast<unsigned>(ctx.between(0, maxBits));
  BigInt value = 0;
  for (unsigned i = 0; i < bits; i += 64) value = (value << 64) | ctx.next();
  return bits == 0 ? BigInt(0) : BigInt(value & ((BigInt(1) << bits) - 1));
}

// The zero address has no hex letters, so checksum casing cannot alter it, while the 0xff and 0xaa
// addresses consist of letters alone and put every digit's case to the test.
Json checksums(VectorContext& ctx) {
  std::vector<common::Bytes> addresses = {common::Bytes(20, 0x00), common::Bytes(20, 0xff),
                                          common::Bytes(20, 0xaa)};
  for (int i = 0; i < 60; ++i) addresses.push_back(ctx.bytes(20));
  Json out = Json::array();
  for (const common::Bytes& address : addresses) {
    std::string lower = hexOf(address);
    out.push_back({{"lower", lower},
                   {"checksum", protocol::normalizeEvmAddress(lower)},
                   {"short", protocol::formatAddress(lower)}});
  }
  return out;
}

// The listed fields come from the normalized transaction, but the hash and the raw bytes are
// computed from the input itself, so a vector also ties the defaults filled in by normalization to
// what gets encoded. Integers are written as decimal strings because 256-bit values do not fit a
// JSON number in common parsers.
Json transactionVector(const protocol::TaloxenPQTxInput& input) {
  protocol::NormalizedTaloxenPQTx tx = protocol::normalizeTaloxenPQTxV1(input);
  Json accessList = Json::array();
  for (const protocol::AccessListEntry& entry : tx.accessList) {
    accessList.push_back({{"address", entry.address}, {"storageKeys", entry.storageKeys}});
  }
  Json fields = Json::object();
  fields["chainId"] = tx.chainId.str();
  fields["nonce"] = tx.nonce.str();
  fields["gasTipCap"] = tx.gasTipCap.str();
  fields["gasFeeCap"] = tx.gasFeeCap.str();
  fields["gas"] = tx.gas.str();
  fields["account"] = tx.account;
  fields["factorySalt"] = tx.factorySalt;
  // A missing recipient is written as null, which keeps it distinct from the zero address.
  fields["to"] = tx.to ? Json(*tx.to) : Json(nullptr);
  fields["value"] = tx.value.str();
  fields["data"] = tx.data;
  fields["accessList"] = accessList;
  fields["pqAlgorithm"] = tx.pqAlgorithm;
  fields["pqPublicKey"] = tx.pqPublicKey;
  fields["policyVersion"] = tx.policyVersion;
  // The signature is dereferenced without a check, so each input passed here must carry one;
  // base() in transactions() sets it.
  fields["pqSignature"] = *tx.pqSignature;
  return {{"fields", fields},
          {"signingHash", protocol::hashTaloxenPQTxV1(input)},
          {"rawTransaction", protocol::serializeTaloxenPQTxV1(input)}};
}

Json transactions(VectorContext& ctx) {
  const BigInt max64 = (BigInt(1) << 64) - 1;
  const BigInt max256 = (BigInt(1) << 256) - 1;
  Json out = Json::array();
  // Key and signature are random bytes of the length that fits the algorithm: 72 and 4804 for
  // algorithm 2, otherwise 1952 and 3309. They exercise the encoding only and are not a matching
  // key and signature.
  auto base = [&](std::uint32_t algorithm) {
    protocol::TaloxenPQTxInput input;
    bool ladder = algorithm == 2;
    input.pqAlgorithm = algorithm;
    input.pqPublicKey = hexOf(ctx.bytes(ladder ? 72 : 1952));
    input.pqSignature = hexOf(ctx.bytes(ladder ? 4804 : 3309));
    return input;
  };
  // Edge integers and empty fields, at policy version 0 (bound account).
  for (const BigInt& edge : {BigInt(0), BigInt(1), BigInt(127), BigInt(128), BigInt(255),
                             BigInt(256), BigInt(65535), BigInt(65536), max64}) {
    // The edges sit where RLP changes shape: 0 becomes the empty string, 127 is its own single
    // byte, 128 needs a length prefix (0x81 0x80), and 256 and 65536 each add a byte. Nine edges
    // with two algorithms give 18 vectors.
    for (std::uint32_t algorithm : {1u, 2u}) {
      protocol::TaloxenPQTxInput input = base(algorithm);
      input.chainId = edge;
      input.nonce = edge;
      input.gas = edge;
      input.gasTipCap = edge;
      // In the max64 round only the fee cap and the value rise to 2^256 - 1; chain id, nonce, gas
      // and tip cap stay at 2^64 - 1.
      input.gasFeeCap = edge == max64 ? max256 : edge;
      input.value = edge == max64 ? max256 : edge;
      out.push_back(transactionVector(input));
    }
  }
  // Random transactions, mostly rotated accounts with rich fields.
  for (int i = 0; i < 40; ++i) {
    protocol::TaloxenPQTxInput input = base(ctx.between(1, 2) == 1 ? 1 : 2);
    input.chainId = randomInteger(ctx, 64);
    input.nonce = randomInteger(ctx, 64);
    input.gas = randomInteger(ctx, 64);
    input.gasTipCap = randomInteger(ctx, 128);
    input.gasFeeCap = randomInteger(ctx, 256);
    input.value = randomInteger(ctx, 256);
    input.factorySalt = hexOf(ctx.bytes(32));
    // About one transaction in four keeps no recipient and so yields a null "to".
    if (ctx.between(0, 3) != 0) input.to = hexOf(ctx.bytes(20));
    // RLP holds a string length of up to 55 in the prefix byte itself; from 56 on, separate length
    // bytes follow. 1000 needs two of those and 70000 needs three.
    static constexpr std::size_t kDataLengths[] = {0, 1, 4, 55, 56, 68, 1000, 70000};
    input.data = hexOf(ctx.bytes(kDataLengths[ctx.between(0, std::size(kDataLengths) - 1)]));
    // Zero is a possible draw for both entries and keys, so empty lists and addresses without
    // storage keys are covered too.
    std::size_t entries = ctx.between(0, 3);
    for (std::size_t e = 0; e < entries; ++e) {
      protocol::AccessListEntryInput entry;
      entry.address = hexOf(ctx.bytes(20));
      std::size_t keys = ctx.between(0, 3);
      for (std::size_t k = 0; k < keys; ++k) entry.storageKeys.push_back(hexOf(ctx.bytes(32)));
      input.accessList.push_back(std::move(entry));
    }
    // Version and account are set together; about one transaction in five keeps the defaults for
    // both. The version starts at 1 here because 0 stands for the bound account.
    if (ctx.between(0, 4) != 0) {
      input.policyVersion = static_cast<std::uint64_t>(ctx.between(1, 4294967295ULL));
      input.account = hexOf(ctx.bytes(20));
    }
    out.push_back(transactionVector(input));
  }
  return out;
}

// Even indexes make ML-DSA-65 accounts and odd ones hash-ladder accounts, so each special case
// comes once per kind. Indexes 2 and 3 pair a random key with the fixed salt; from 4 on both are
// random.
Json accounts(VectorContext& ctx) {
  Json out = Json::array();
  for (int i = 0; i < 12; ++i) {
    bool ladder = i % 2 == 1;
    common::Bytes key =
        i < 2 ? common::Bytes(ladder ? 72 : 1952, 0) : ctx.bytes(ladder ? 72 : 1952);
    std::string salt = i < 4 ? protocol::TALOXEN_ZERO_HASH : hexOf(ctx.bytes(32));
    std::string keyHex = hexOf(key);
    // The ABI puts three head words first, then the key's length and its bytes padded to 32. A
    // 72-byte key gives 96 + 32 + 96 = 224 bytes, a 1952-byte key 96 + 32 + 1952 = 2080.
    common::Bytes args = protocol::abiEncode(
        {protocol::parseAbiType("bytes"), protocol::parseAbiType("address"),
         protocol::parseAbiType("address")},
        {protocol::AbiValue::bytesValue(key),
         protocol::AbiValue::address(protocol::TALOXEN_SECURITY_MODE_REGISTRY),
         protocol::AbiValue::address(protocol::TALOXEN_ACCOUNT_READINESS_REGISTRY)});
    out.push_back(
        {{"kind", ladder ? "hashLadder" : "mldsa65"},
         {"publicKey", keyHex},
         {"factorySalt", salt},
         {"constructorArgs", hexOf(args)},
         {"address", ladder ? protocol::deriveTaloxenHashLadderAccountAddress(keyHex, salt)
                            : protocol::deriveTaloxenPQAccountAddress(keyHex, salt)},
         {"controlCommitment",
          ladder ? Json(nullptr) : Json(protocol::controlCommitment(keyHex))}});
  }
  return out;
}

Json amounts(VectorContext& ctx) {
  Json out = Json::array();
  // Several fixed values are rounding ties at the right digit count: 0.125 at two digits, 2.5 at
  // none. The digit count is drawn later, so a given run need not hit each tie.
  std::vector<std::pair<BigInt, unsigned>> cases = {
      {BigInt(0), 18},
      {BigInt(1), 18},
      {BigInt("50000000000000"), 18},
      {BigInt("125000000000000000"), 18},
      {BigInt("2500000000000000000"), 18},
      {BigInt("1000500000000000000"), 18},
      {BigInt("-1"), 18},
      {BigInt("123456789123456789000000000"), 18},
      {BigInt("1000000000000000000000000000000000000000"), 18},
      {BigInt(125), 3},
      {BigInt(42), 0}};
  for (int i = 0; i < 80; ++i) {
    BigInt value = randomInteger(ctx, 200);
    if (ctx.between(0, 5) == 0) value = -value;
    cases.emplace_back(value, static_cast<unsigned>(ctx.between(0, 36)));
  }
  for (const auto& [value, decimals] : cases) {
    // Drawn independently of decimals, so more fraction digits may be asked for than the amount
    // has, as with 42 at 0 decimals.
    int digits = static_cast<int>(ctx.between(0, 8));
    out.push_back({{"value", value.str()},
                   {"decimals", decimals},
                   {"fractionDigits", digits},
                   {"units", protocol::formatUnits(value, decimals)},
                   {"display", protocol::formatTokenAmount(value, decimals, digits)}});
  }
  return out;
}

// The fixed values surround the points where JavaScript changes notation: 0.000001 prints plainly
// but 1e-7 with an exponent, and 1e21 is the first power of ten printed with one. 1.125 is an
// exact binary tie at two digits, whereas 1.005 is stored slightly below its decimal form.
Json numbers(VectorContext& ctx) {
  std::vector<double> values = {0.5,  1.5,  2.5,         1.005,   1.125,  0.000001,
                                1e-7, 1e21, 9.999999e20, 123e-20, 5e-324, 1.7976931348623157e308,
                                -0.0, -2.5, 0.1 + 0.2};
  for (int i = 0; i < 200; ++i) {
    std::uint64_t bits = ctx.next();
    double value = std::bit_cast<double>(bits);
    // Raw bits with all exponent bits set are infinity or NaN. The check comes before the other
    // two kinds are built, so such a draw drops the whole round and fewer than 200 values may be
    // added.
    if (!std::isfinite(value)) continue;
    // Mix raw bit patterns with ordinary magnitudes and exact binary ties.
    if (i % 3 == 1)
      value = std::ldexp(static_cast<double>(ctx.between(0, 1u << 20)),
                         -static_cast<int>(ctx.between(0, 12)));
    if (i % 3 == 2)
      value = static_cast<double>(ctx.next() % 100000000) / std::pow(10.0, ctx.between(0, 12));
    values.push_back(value);
  }
  Json out = Json::array();
  for (double value : values) {
    int digits = static_cast<int>(ctx.between(0, 20));
    // The bit pattern identifies the double exactly, including the sign of -0.0, and is a string
    // because a 64-bit integer can exceed what a JSON reader using doubles keeps.
    out.push_back({{"bits", std::to_string(std::bit_cast<std::uint64_t>(value))},
                   {"digits", digits},
                   {"string", protocol::jsNumberToString(value)},
                   {"fixed", protocol::jsToFixed(value, digits)}});
  }
  return out;
}

Json texts(VectorContext& ctx) {
  Json out = Json::array();
  for (int i = 0; i < 40; ++i) {
    std::string text = ctx.text(ctx.between(0, 40));
    out.push_back({{"text", text}, {"hex", protocol::stringToHex(text)}});
  }
  return out;
}

Json emit(VectorContext& ctx) {
  // CREATE2 hashes the creation code followed by the constructor arguments, so these constants
  // supply what the entries under "accounts" leave out. Nothing here draws from ctx.
  Json creation = {{"account", hexOf(common::toBytes(protocol::TALOXEN_ACCOUNT_CREATION_CODE))},
                   {"hashLadderAccount",
                    hexOf(common::toBytes(protocol::TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE))},
                   {"accountFactory", protocol::TALOXEN_ACCOUNT_FACTORY},
                   {"hashLadderAccountFactory", protocol::TALOXEN_HASH_LADDER_ACCOUNT_FACTORY},
                   {"securityModeRegistry", protocol::TALOXEN_SECURITY_MODE_REGISTRY},
                   {"accountReadinessRegistry", protocol::TALOXEN_ACCOUNT_READINESS_REGISTRY}};
  // Braced initializers are evaluated left to right, so the builders draw from the shared ctx in
  // the order written; moving one changes which draws the others receive.
  return {{"checksums", checksums(ctx)}, {"transactions", transactions(ctx)},
          {"creation", creation},        {"accounts", accounts(ctx)},
          {"amounts", amounts(ctx)},     {"numbers", numbers(ctx)},
          {"texts", texts(ctx)}};
}

TALOXEN_ORACLE_DOMAIN("format", emit, nullptr);
}  // namespace
