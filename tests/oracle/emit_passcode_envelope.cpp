// Passcode envelopes: the core encrypts, the checker re-derives the key and
// opens the envelope with independent scrypt and AES-GCM; the responder opens
// envelopes the checker built.
#include "core/common/errors.h"
#include "core/custody/passcode_envelope.h"
#include "tests/oracle/vector_tool.h"

namespace {
using taloxen::oracle::Json;
using taloxen::oracle::VectorContext;
namespace common = taloxen::common;
namespace custody = taloxen::custody;

// Seals random texts under random passcodes and stores the inputs beside each envelope, while the
// responder goes the other way and opens envelopes it is handed. Both directions carry the
// envelope as JSON text inside a string and leave out the aad member when none is bound. The
// responder answers in request order with one entry per case, so results can be matched by
// position.
Json emit(VectorContext& ctx) {
  Json cases = Json::array();
  for (int i = 0; i < 8; ++i) {
    std::string passcode = ctx.text(ctx.between(8, 24));
    std::string plaintext = ctx.text(ctx.between(0, 300));
    // Even cases bind the associated data, odd ones do not. The string below is built either way,
    // so its draw is made in every case and this choice does not shift the later inputs.
    bool withAad = i % 2 == 0;
    std::string aad =
        "taloxen.wallet.encrypted-profile.v1:" + std::to_string(84137 + ctx.between(0, 2)) +
        ":mldsa65";
    // The default work factor once; cheaper ones keep the run short.
    taloxen::crypto::ScryptParams params =
        i == 0 ? custody::DEFAULT_PASSCODE_SCRYPT_PARAMS
               : taloxen::crypto::ScryptParams{std::uint64_t{1} << ctx.between(4, 12),
                                               ctx.between(1, 8), ctx.between(1, 2), 32};
    custody::EncryptWithPasscodeOptions options{.kdf = params};
    if (withAad) options.aad = aad;
    custody::PasscodeEnvelope envelope =
        custody::encryptStringWithPasscode(plaintext, passcode, options);
    Json item = Json::object();
    item["passcode"] = passcode;
    item["plaintext"] = plaintext;
    if (withAad) item["aad"] = aad;
    item["envelope"] = common::jsonStringify(custody::passcodeEnvelopeToJson(envelope));
    cases.push_back(std::move(item));
  }
  return cases;
}

// {cases: [{envelope (text), passcode, aad?}]} -> {results: [{plaintext} | {error}]}
Json respond(const Json& request) {
  Json results = Json::array();
  for (const Json& item : request.at("cases")) {
    std::string passcode = item.at("passcode").get<std::string>();
    std::optional<std::string> aad;
    if (item.contains("aad")) aad = item.at("aad").get<std::string>();
    // A UserError, such as one raised while opening an envelope, becomes that case's answer and
    // the loop goes on. Any other exception leaves the function, and the whole request then yields
    // no results.
    try {
      Json envelope = Json::parse(item.at("envelope").get<std::string>());
      custody::DecryptWithPasscodeOptions options;
      if (aad) options.aad = *aad;
      common::SecureString plain = custody::decryptStringWithPasscode(envelope, passcode, options);
      results.push_back({{"plaintext", std::string(plain.begin(), plain.end())}});
    } catch (const common::UserError& error) {
      results.push_back({{"error", error.what()}});
    }
  }
  return {{"results", results}};
}

TALOXEN_ORACLE_DOMAIN("passcode_envelope", emit, respond);
}  // namespace
