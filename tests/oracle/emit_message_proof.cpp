// Message proofs: personal_sign of hex and plain text and EIP-712 typed data
// as a record and as text, and the typed data's text as a plain message,
// signed by profiles from random seeds. The checker rebuilds each message
// hash from the request with JSON.stringify and Keccak-256 of its own and
// verifies the ML-DSA-65 signature under the context of the method's family.
#include "core/common/ascii_case.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/dapp/message_signing.h"
#include "tests/oracle/vector_tool.h"

namespace {
using taloxen::oracle::Json;
using taloxen::oracle::VectorContext;
namespace common = taloxen::common;
namespace custody = taloxen::custody;
namespace dapp = taloxen::dapp;

Json typedData(VectorContext& ctx) {
  Json data = Json::object();
  data["types"] = Json::object();
  data["types"]["EIP712Domain"] = Json::array({Json{{"name", "name"}, {"type", "string"}}});
  data["types"]["Note"] = Json::array(
      {Json{{"name", "text"}, {"type", "string"}}, Json{{"name", "amount"}, {"type", "uint256"}}});
  data["primaryType"] = "Note";
  data["domain"] = Json{{"name", ctx.text(ctx.between(0, 12))}};
  // Members deliberately not in sorted order: the proof hashes them as given.
  data["message"] = Json::object();
  data["message"]["text"] = ctx.text(ctx.between(0, 40));
  data["message"]["amount"] = std::to_string(ctx.next() % 1000000);
  data["message"]["a"] = Json::array({ctx.next() % 100, nullptr, true});
  return data;
}

Json emit(VectorContext& ctx) {
  Json cases = Json::array();
  for (int k = 0; k < 4; ++k) {
    common::Bytes seed = ctx.bytes(32);
    custody::MLDSA65KeyPair pair = custody::generateMLDSA65KeyPair(common::ByteView(seed));
    custody::WalletProfile profile;
    profile.chainId = 84137;
    profile.currentKey = {pair.publicKey, pair.privateKey};
    profile.accountAddress = common::toPrefixedHex(ctx.bytes(20));
    std::string account = common::asciiLowerCase(profile.accountAddress);

    std::string text = ctx.text(ctx.between(0, 60));
    Json typed = typedData(ctx);
    std::vector<std::pair<std::string, Json>> requests = {
        {"personal_sign", Json::array({common::toPrefixedHex(common::asBytes(text)), account})},
        {"personal_sign", Json::array({account, text})},
        {"taloxen_signMessage",
         Json::array({common::toPrefixedHex(ctx.bytes(ctx.between(0, 80)))})},
        {"eth_signTypedData_v4", Json::array({account, typed})},
        {"eth_signTypedData_v4", Json::array({account, common::jsonStringify(typed)})},
        // The typed data's own bytes asked for as a plain message: the same
        // hash as the record above, but a message proof.
        {"personal_sign", Json::array({common::jsonStringify(typed), account})},
    };
    for (const auto& [method, params] : requests) {
      dapp::MessageProof proof = dapp::signTaloxenMessageProof(profile, method, params, account, 1);
      Json item = Json::object();
      item["publicKey"] = pair.publicKey;
      item["method"] = method;
      item["params"] = params;
      item["proof"] = dapp::toJson(proof);
      cases.push_back(std::move(item));
    }
  }
  return cases;
}

TALOXEN_ORACLE_DOMAIN("message_proof", emit, nullptr);
}  // namespace
