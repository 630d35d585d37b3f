// ML-DSA-65 vectors: key generation from seeds, public key from secret key,
// deterministic signatures under several contexts (checked byte for byte),
// hedged signatures (checked by verification), and the defaults of the two
// helper sets. The responder verifies signatures made by the JavaScript side.
#include "core/common/errors.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "tests/oracle/vector_tool.h"

namespace {
using taloxen::oracle::Json;
using taloxen::oracle::VectorContext;
namespace protocol = taloxen::protocol;
namespace custody = taloxen::custody;
namespace common = taloxen::common;

Json signatureCase(VectorContext& ctx, std::string_view privateKey, const std::string& message,
                   const std::string& context) {
  Json item = Json::object();
  item["message"] = message;
  item["context"] = context;
  item["deterministic"] = protocol::signMLDSA65(std::string_view(message), privateKey,
                                                {.context = context, .deterministic = true});
  item["hedged"] =
      protocol::signMLDSA65(std::string_view(message), privateKey, {.context = context});
  (void)ctx;
  return item;
}

Json emit(VectorContext& ctx) {
  std::vector<common::Bytes> seeds = {common::Bytes(32, 0x00), common::Bytes(32, 0xff)};
  for (int i = 0; i < 6; ++i) seeds.push_back(ctx.bytes(32));

  Json keys = Json::array();
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    custody::MLDSA65KeyPair pair = custody::generateMLDSA65KeyPair(common::ByteView(seeds[k]));
    std::string_view sk = pair.privateKey;
    Json key = Json::object();
    key["seed"] = common::toPrefixedHex(seeds[k]);
    key["publicKey"] = pair.publicKey;
    key["privateKey"] = std::string(sk);
    key["derivedPublicKey"] = custody::deriveMLDSA65PublicKey(sk);

    // Messages of edge and random lengths; contexts empty, both domains, the
    // longest allowed and random ASCII (control characters included).
    std::vector<std::size_t> lengths = {0, 1, 32, ctx.between(2, 600)};
    std::vector<std::string> contexts = {"", protocol::TALOXEN_PQ_TX_CONTEXT,
                                         protocol::TALOXEN_PQ_ACCOUNT_DOMAIN, ctx.asciiText(255)};
    std::string control;
    for (std::size_t i = 0; i < ctx.between(1, 40); ++i)
      control += static_cast<char>(ctx.between(0, 127));
    contexts.push_back(control);
    Json signatures = Json::array();
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      std::string message = common::toPrefixedHex(ctx.bytes(lengths[(i + k) % lengths.size()]));
      signatures.push_back(signatureCase(ctx, sk, message, contexts[i]));
    }
    key["signatures"] = std::move(signatures);

    // Defaults: transactions sign under TALOXEN_PQ_TX_V1, profiles and account
    // authorisations under TALOXEN_ACCOUNT_V1.
    std::string hash = common::toPrefixedHex(ctx.bytes(32));
    key["defaults"] = {
        {"message", hash},
        {"transaction", protocol::signMLDSA65(std::string_view(hash), sk, {.deterministic = true})},
        {"profile", custody::signMLDSA65(std::string_view(hash), sk, {.deterministic = true})},
        {"authorization", protocol::signTaloxenPQAccountAuthorization(std::string_view(hash), sk)},
    };
    keys.push_back(std::move(key));
  }
  return keys;
}

// {cases: [{publicKey, message, context, signature}]} -> {results: [bool]},
// through both helper sets, which must agree.
Json respond(const Json& request) {
  Json results = Json::array();
  for (const Json& item : request.at("cases")) {
    std::string publicKey = item.at("publicKey").get<std::string>();
    std::string message = item.at("message").get<std::string>();
    std::string context = item.at("context").get<std::string>();
    std::string signature = item.at("signature").get<std::string>();
    bool viaChain = protocol::verifyMLDSA65(std::string_view(signature), std::string_view(message),
                                            std::string_view(publicKey), {.context = context});
    bool viaProfile;
    try {
      viaProfile = custody::verifyMLDSA65(std::string_view(signature), std::string_view(message),
                                          std::string_view(publicKey), {.context = context});
    } catch (const common::UserError&) {
      viaProfile = false;
    }
    if (viaChain != viaProfile) throw std::runtime_error("the two verify helpers disagree");
    results.push_back(viaChain);
  }
  return {{"results", results}};
}

TALOXEN_ORACLE_DOMAIN("mldsa65", emit, respond);
}  // namespace
