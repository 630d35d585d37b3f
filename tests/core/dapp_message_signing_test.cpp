// Message proofs: where the payload sits in the parameters, how it is shown
// to a human, which warnings it raises, what is hashed, and what is refused.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/custody/mldsa65_profile_keys.h"
#include "core/dapp/message_signing.h"
#include "core/protocol/encoding.h"
#include "tests/support/error_text.h"

using namespace taloxen;
using namespace taloxen::dapp;
using common::OrderedJson;
using taloxen::testing::messageOf;

namespace {

// Written in lower case. The accepted rows of the payload test pass the same address with capital
// hex digits, so the account match is shown not to depend on letter case.
const std::string kAccount = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kOther = "0x1111111111111111111111111111111111111111";
// Stands for the wallet's own chain. The chain warning prints it in decimal, and a domain whose
// chainId is 84137 raises nothing.
constexpr protocol::ChainId kChain = 84137;

OrderedJson parse(const std::string& text) {
  return OrderedJson::parse(text);
}

// Typed data with the given primary type, declared types and message.
OrderedJson typed(const std::string& primaryType, const std::string& types,
                  const std::string& message, const std::string& domain = "{}") {
  // The pieces are joined as text, so types, message and domain must each be valid JSON and
  // primaryType must need no escaping. The members come out as types, primaryType, domain,
  // message, and the hash test below relies on exactly that order. The default domain is an empty
  // record, which is why approval rows without a domain also expect "No verifying contract".
  return parse("{\"types\":" + types + ",\"primaryType\":\"" + primaryType +
               "\",\"domain\":" + domain + ",\"message\":" + message + "}");
}

// Joins severity and title, so one comparison covers both, for example "warning/Binary message".
// The order of the warnings is kept, which means a test comparing this list also fails when
// warnings are merely reordered.
std::vector<std::string> titles(const std::vector<SigningWarning>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(w.severity + "/" + w.title);
  return out;
}

}  // namespace

// A row with an empty payload expects a refusal with the given error, and any other row expects
// that payload back. Naming an account is optional, as the taloxen_signMessage row shows, but a
// named account that differs from the active one is refused with its address shortened to
// 0x1111...1111.
TEST(DappMessageSigning, PayloadIsFoundInEitherOrderAndTheAccountIsChecked) {
  struct Row {
    std::string method;
    std::string params;
    std::string payload;  // JSON, or "" for an error
    std::string error;
  };
  // personal_sign accepts message and account in both orders, so the account has to be recognised
  // by its form and not by its position. In the typed-data rows the first entry is the account or
  // null and the second is the payload, which may be a record or its text.
  std::vector<Row> rows = {
      {"personal_sign", "[\"0x68656c6c6f\",\"" + kAccount + "\"]", "\"0x68656c6c6f\"", ""},
      {"personal_sign", "[\"" + kAccount + "\",\"0x68656c6c6f\"]", "\"0x68656c6c6f\"", ""},
      {"personal_sign", "[\"hi\",\"" + kOther + "\"]", "",
       "This signature request is for 0x1111...1111, not your active Taloxen Account."},
      {"eth_signTypedData_v4", "[\"" + kAccount + "\",\"{}\"]", "\"{}\"", ""},
      {"eth_signTypedData_v4", "[\"" + kOther + "\",{}]", "",
       "This signature request is for 0x1111...1111, not your active Taloxen Account."},
      {"taloxen_signTypedData", "[null,{\"a\":1}]", "{\"a\":1}", ""},
      {"taloxen_signMessage", "[\"plain\"]", "\"plain\"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.params);
    if (row.payload.empty()) {
      EXPECT_EQ(
          messageOf([&] { messagePayloadFromParams(row.method, parse(row.params), kAccount); }),
          row.error);
    } else {
      auto payload = messagePayloadFromParams(row.method, parse(row.params),
                                              "0x52908400098527886E0F7030069857D2E4169EE7");
      // An assertion and not an expectation, because the next line dereferences the payload and an
      // empty one must end the test first.
      ASSERT_TRUE(payload);
      EXPECT_EQ(*payload, parse(row.payload));
    }
  }
}

TEST(DappMessageSigning, MessagesDecodeForAHuman) {
  struct Row {
    std::string name;
    // No value means the request carried no payload at all. It is shown as the text "null" with
    // the same warning as a payload that is not a string.
    std::optional<OrderedJson> payload;
    std::string kind;
    std::string display;
    std::vector<std::string> warnings;
  };
  // Hex becomes text when its bytes are readable: 68 65 6c 6c 6f gives "hello", and tabs, line
  // feeds and carriage returns are allowed. A NUL, an escape character, a byte such as ff that
  // cannot occur in UTF-8, or an odd digit count keeps the hex on display with a warning. The NUL
  // rows pass the length 3 explicitly, since a string built from the literal alone would stop
  // after "a".
  std::vector<Row> rows = {
      {"hex text", OrderedJson("0x68656c6c6f"), "text", "hello", {}},
      {"hex with tabs and line breaks",
       OrderedJson(protocol::stringToHex("a\tb\nc\r")),
       "text",
       "a\tb\nc\r",
       {}},
      {"hex with a NUL",
       OrderedJson(protocol::stringToHex(std::string("a\0b", 3))),
       "hex",
       protocol::stringToHex(std::string("a\0b", 3)),
       {"warning/Binary message"}},
      {"hex with an escape",
       OrderedJson(protocol::stringToHex("\x1b[2J")),
       "hex",
       protocol::stringToHex("\x1b[2J"),
       {"warning/Binary message"}},
      {"bytes that are not UTF-8",
       OrderedJson("0xff00"),
       "hex",
       "0xff00",
       {"warning/Binary message"}},
      {"odd hex", OrderedJson("0x123"), "hex", "0x123", {"warning/Binary message"}},
      {"plain text", OrderedJson("Sign in to app.example"), "text", "Sign in to app.example", {}},
      {"not a string", parse("{\"a\":1}"), "hex", "{\"a\":1}", {"warning/Unexpected payload"}},
      {"nothing", std::nullopt, "hex", "null", {"warning/Unexpected payload"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DecodedMessage decoded = decodeMessageForReview("personal_sign", row.payload, kChain);
    EXPECT_EQ(decoded.kind, row.kind);
    EXPECT_EQ(decoded.display, row.display);
    EXPECT_EQ(titles(decoded.warnings), row.warnings);
  }
}

TEST(DappMessageSigning, TypedDataWarnings) {
  // The permit row uses these types with an empty message, so its critical warning can come only
  // from the type name and not from a spender value.
  const std::string permitTypes =
      R"({"EIP712Domain":[{"name":"name","type":"string"}],"Permit":[{"name":"spender","type":"address"}]})";
  const std::string mailTypes = R"({"Mail":[{"name":"to","type":"string"}]})";
  // Wraps the spender field in depth outer records: nested(1) is {"a":{"spender":"0x1"}}. Depth 3
  // must be found and depth 7 must not, so the two rows pin a search that goes below the top level
  // but stops before seven steps.
  auto nested = [](int depth) {
    std::string message = "{\"spender\":\"0x1\"}";
    for (int i = 0; i < depth; ++i) message = "{\"a\":" + message + "}";
    return message;
  };
  struct Row {
    std::string name;
    OrderedJson typedData;
    std::vector<std::string> warnings;
    // Compared with the first warning alone, and skipped when empty.
    std::string firstDetail;
  };
  // The name match ignores case and covers every declared type: MyPERMITThing triggers it although
  // the primary type is Order, and the detail names the type that matched. Spending fields are
  // reported as spender, allowance, operator even though the message holds them the other way
  // round. A missing contract is noted beside an approval or spending warning but not alone, as
  // the seven-step row shows with its empty list.
  std::vector<Row> rows = {
      {"permit primary type",
       typed("Permit", permitTypes, "{}", R"({"verifyingContract":"0x1"})"),
       {"critical/Token approval signature"},
       "This is a Permit message. Signing lets the spender move your tokens without a separate "
       "transaction. Only continue if you trust this site."},
      {"declared type containing permit",
       typed("Order", R"({"Order":[{"name":"x","type":"uint256"}],"MyPERMITThing":[]})", "{}"),
       {"critical/Token approval signature", "review/No verifying contract"},
       "This is a MyPERMITThing message. Signing lets the spender move your tokens without a "
       "separate transaction. Only continue if you trust this site."},
      {"spender three steps below",
       typed("Mail", mailTypes, nested(3)),
       {"warning/Spending authority fields", "review/No verifying contract"},
       "The message contains spender. It may grant another address control over your assets."},
      {"spender seven steps below", typed("Mail", mailTypes, nested(7)), {}, ""},
      {"fields in list order",
       typed("Mail", mailTypes, R"({"operator":1,"list":[{"allowance":2}],"spender":3})",
             R"({"verifyingContract":"0x1"})"),
       {"warning/Spending authority fields"},
       "The message contains spender, allowance, operator. It may grant another address control "
       "over your assets."},
      {"domain on another chain (hex)",
       typed("Mail", mailTypes, "{}", R"({"chainId":"0x1"})"),
       {"warning/Different chain in domain"},
       "The typed data is bound to chain 1, but your wallet is on chain 84137."},
      {"domain chain that is not an integer",
       typed("Mail", mailTypes, "{}", R"({"chainId":"one"})"),
       {},
       ""},
      {"domain on this chain", typed("Mail", mailTypes, "{}", R"({"chainId":84137})"), {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto warnings = detectSigningWarnings(row.typedData, kChain);
    EXPECT_EQ(titles(warnings), row.warnings);
    if (!row.firstDetail.empty()) {
      ASSERT_FALSE(warnings.empty());
      EXPECT_EQ(warnings[0].detail, row.firstDetail);
    }
  }
}

// Both entry points must agree on each defect: requireTypedData throws the error, while
// decodeMessageForReview returns it as the refusal and leaves typedData unset, so a review has no
// partly decoded record to show.
TEST(DappMessageSigning, MalformedTypedDataIsRefusedNeverHalfDecoded) {
  struct Row {
    std::string payload;
    std::string error;
  };
  // Each record row breaks one thing and keeps the parts checked before it valid, so the expected
  // text identifies the check that fired. The "types" record is checked before "primaryType", and
  // that before "domain" and "message".
  std::vector<Row> rows = {
      {"\"not json\"", "Malformed typed data: the payload is not a JSON object."},
      {"[1]", "Malformed typed data: the payload is not a JSON object."},
      {R"({"primaryType":"A","message":{}})",
       "Malformed typed data: \"types\" must be a record of field lists."},
      {R"({"types":{"A":5},"primaryType":"A","message":{}})",
       "Malformed typed data: type \"A\" is not a list of fields."},
      {R"({"types":{"A":[{"name":1}]},"primaryType":"A","message":{}})",
       "Malformed typed data: a field of \"A\" lacks a name or a type."},
      {R"({"types":{"A":[]},"primaryType":"B","message":{}})",
       "Malformed typed data: \"primaryType\" must name one of its types."},
      {R"({"types":{"A":[]},"primaryType":"A","domain":"x","message":{}})",
       "Malformed typed data: \"domain\" must be a record."},
      {R"({"types":{"A":[]},"primaryType":"A","message":"x"})",
       "Malformed typed data: \"message\" must be a record."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    EXPECT_EQ(messageOf([&] { requireTypedData(parse(row.payload)); }), row.error);
    DecodedMessage decoded =
        decodeMessageForReview("eth_signTypedData_v4", parse(row.payload), kChain);
    EXPECT_EQ(decoded.kind, "typed-data");
    EXPECT_FALSE(decoded.typedData);
    EXPECT_EQ(decoded.refusal, row.error);
    EXPECT_EQ(titles(decoded.warnings), std::vector<std::string>{"warning/Unreadable typed data"});
  }
  // A well-formed object given as text decodes like the record, and each
  // hashes its own form.
  OrderedJson record =
      typed("Mail", R"({"Mail":[{"name":"to","type":"string"}]})", R"({"to":"bob","amount":1})");
  // Assigning a string makes a JSON string value and does not parse it, so this payload is the
  // text of the record and not the record again.
  OrderedJson asText = common::jsonStringify(record);
  DecodedMessage fromRecord = decodeMessageForReview("eth_signTypedData_v4", record, kChain);
  DecodedMessage fromText = decodeMessageForReview("eth_signTypedData_v4", asText, kChain);
  EXPECT_EQ(fromRecord.display, fromText.display);
  EXPECT_EQ(*fromRecord.typedData, *fromText.typedData);
  EXPECT_NE(hashMessagePayload("eth_signTypedData_v4", record),
            hashMessagePayload("eth_signTypedData_v4", asText));
  EXPECT_EQ(
      hashMessagePayload("eth_signTypedData_v4", record),
      protocol::keccak256(protocol::stringToHex(
          R"({"types":{"Mail":[{"name":"to","type":"string"}]},"primaryType":"Mail","domain":{},"message":{"to":"bob","amount":1}})")));
}

// Valid hex is hashed as the bytes it spells, so 0x68656c6c6f and "hello" give one hash. Odd hex
// such as 0x123 is refused here although the review merely displays it, because there are no whole
// bytes to hash.
TEST(DappMessageSigning, HashesTheBytesOfTheMessage) {
  EXPECT_EQ(hashMessagePayload("personal_sign", OrderedJson("0x68656c6c6f")),
            hashMessagePayload("personal_sign", OrderedJson("hello")));
  // Known answer: keccak256("hello").
  EXPECT_EQ(hashMessagePayload("personal_sign", OrderedJson("hello")),
            "0x1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8");
  EXPECT_EQ(messageOf([] { hashMessagePayload("personal_sign", OrderedJson("0x123")); }),
            "Invalid hex payload.");
  EXPECT_EQ(messageOf([] { hashMessagePayload("personal_sign", std::nullopt); }),
            "Missing message payload.");
  EXPECT_EQ(canonicalSigningMethod("eth_signTypedData_v3"), "taloxen_signTypedData");
  EXPECT_EQ(canonicalSigningMethod("personal_sign"), "taloxen_signMessage");
  // eth_sign is classed as a signing method here, while the provider answers it with an
  // unsupported-method error.
  EXPECT_TRUE(isMessageSigningMethod("eth_sign"));
  EXPECT_FALSE(isMessageSigningMethod("eth_call"));
}

// The profile is given no keys or address, so the refusal must come from its key type before any
// signing is tried. The text is the shared constant that the provider also sends for such
// accounts.
TEST(DappMessageSigning, HashLadderProfilesRefuse) {
  custody::WalletProfile profile;
  profile.keyType = custody::KEY_TYPE_HASH_LADDER;
  profile.hashLadder = custody::HashLadderProfile{};
  EXPECT_EQ(messageOf([&] {
              signTaloxenMessageProof(profile, "personal_sign", parse("[\"hi\"]"), kAccount,
                                      kChain);
            }),
            HASH_BASED_SIGNING_REFUSAL);
}

// A site must not get a typed-data proof (a Permit) by asking for a plain
// message: same bytes, but the proofs are made under different contexts and
// the message review shows the typed-data warnings.
TEST(DappMessageSigning, MessageProofsNeverStandForTypedDataProofs) {
  // A constant seed of 32 bytes, each 7, makes the key pair the same on every run.
  common::Bytes seed(32, 7);
  custody::MLDSA65KeyPair pair = custody::generateMLDSA65KeyPair(common::ByteView(seed));
  custody::WalletProfile profile;
  profile.chainId = kChain;
  profile.currentKey = {pair.publicKey, pair.privateKey};
  profile.accountAddress = kAccount;
  // Must stay compact and in this member order. The record parsed from it is hashed through its
  // own compact text, and the three payload forms below give equal hashes only if that text
  // matches this one byte for byte.
  const std::string permitText =
      R"({"types":{"Permit":[{"name":"owner","type":"address"},{"name":"spender","type":"address"},)"
      R"({"name":"value","type":"uint256"}]},"primaryType":"Permit","domain":{"name":"Token",)"
      R"("chainId":84137,"verifyingContract":")" +
      kOther + R"("},"message":{"owner":")" + kAccount + R"(","spender":")" + kOther +
      R"(","value":"1000000"}})";
  OrderedJson permit = parse(permitText);
  std::string permitHex = protocol::bytesToHex(common::asBytes(permitText));

  MessageProof typedProof = signTaloxenMessageProof(
      profile, "eth_signTypedData_v4", OrderedJson::array({kAccount, permit}), kAccount, kChain);
  EXPECT_EQ(typedProof.context, "TALOXEN_TYPED_DATA_V1");
  EXPECT_EQ(toJson(typedProof)["context"], "TALOXEN_TYPED_DATA_V1");
  EXPECT_TRUE(custody::verifyMLDSA65(typedProof.signature, typedProof.messageHash, pair.publicKey,
                                     {.context = std::string(TALOXEN_TYPED_DATA_CONTEXT)}));

  struct Row {
    std::string name;
    OrderedJson payload;
  };
  std::vector<Row> rows = {{"the object", permit},
                           {"its compact text", OrderedJson(permitText)},
                           {"that text as hex", OrderedJson(permitHex)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MessageProof proof = signTaloxenMessageProof(
        profile, "personal_sign", OrderedJson::array({row.payload, kAccount}), kAccount, kChain);
    // The same bytes are hashed...
    EXPECT_EQ(proof.messageHash, typedProof.messageHash);
    // ...but the message proof says what it is and is no typed-data proof.
    EXPECT_EQ(proof.context, "TALOXEN_MESSAGE_V1");
    EXPECT_TRUE(custody::verifyMLDSA65(proof.signature, proof.messageHash, pair.publicKey,
                                       {.context = std::string(TALOXEN_MESSAGE_CONTEXT)}));
    // Since both hashes are equal, the context is the one thing that can make these checks fail.
    // They run in both directions: a message signature under the typed-data context, then a
    // typed-data signature under the message context.
    EXPECT_FALSE(custody::verifyMLDSA65(proof.signature, typedProof.messageHash, pair.publicKey,
                                        {.context = std::string(TALOXEN_TYPED_DATA_CONTEXT)}));
    EXPECT_FALSE(custody::verifyMLDSA65(typedProof.signature, proof.messageHash, pair.publicKey,
                                        {.context = std::string(TALOXEN_MESSAGE_CONTEXT)}));
    // The message review shows the Permit for what it is.
    DecodedMessage decoded = decodeMessageForReview("personal_sign", row.payload, kChain);
    auto seen = titles(decoded.warnings);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "critical/Token approval signature"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "warning/Typed data sent as a message"),
              seen.end());
  }
  // A plain message raises nothing of the kind.
  EXPECT_TRUE(
      decodeMessageForReview("personal_sign", OrderedJson("{\"a\":1}"), kChain).warnings.empty());
}
