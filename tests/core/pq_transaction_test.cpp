// TaloxenPQTxV1: normalisation messages and their order, the wire layout of
// the signing payload and raw transaction, account binding, and signing with
// both post-quantum algorithms.
#include "core/protocol/pq_transaction.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/protocol/creation_code.h"
#include "core/protocol/rlp.h"

namespace taloxen::protocol {
namespace {

// Tests one transaction type from input to signed bytes. Most tests take the valid input from
// baseInput, change a few fields and pass it to hash, normalise, serialise or sign, then compare
// the exact error text or result. errorOf turns a thrown UserError into its message, and decodeRaw
// splits a raw transaction back into fields. All tests share the one key pair from mldsaKeys, so
// derived addresses and hashes can be compared with fixed known answers.
template <typename F>
std::string errorOf(F&& f) {
  // Only UserError is turned into text. Another exception type passes through and fails the test,
  // so an internal fault cannot be mistaken for an input message.
  try {
    f();
  } catch (const common::UserError& e) {
    return e.what();
  }
  // A call that succeeds gives this marker, which matches none of the expected messages.
  return "<no error>";
}

// Both addresses are in mixed-case checksum form. The case matters: the "bad recipient" row below
// differs from kRecipient only in the case of its first letter and is refused.
const std::string kRecipient = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kOther = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, so a char that may be signed goes through
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Writes the digit twice for each byte, so hexOf(32, '1') is 32 bytes of 0x11 and hexOf(72) is 72
// bytes of 0xaa.
std::string hexOf(std::size_t bytes, char digit = 'a') {
  return "0x" + std::string(bytes * 2, digit);
}

const MLDSA65KeyPair& mldsaKeys() {
  // Generated on the first call and kept for the whole run. The seed is fixed because the known
  // signing hash, account address and commitment below all depend on this exact key; changing it
  // invalidates them.
  static const MLDSA65KeyPair keys = generateMLDSA65KeyPair(BytesOrHex(
      std::string_view("0x0101010101010101010101010101010101010101010101010101010101010101")));
  return keys;
}

// Uses a different number form in different fields (double, decimal text, hex text, BigInt), so
// each form is read on the accepted path too. Algorithm, salt, account and policy version keep
// their defaults, which the tests below see as 1, 32 zero bytes, the derived address and 0.
TaloxenPQTxInput baseInput() {
  TaloxenPQTxInput input;
  input.chainId = 84137.0;
  input.nonce = 7.0;
  input.gasTipCap = std::string("1000000000");
  input.gasFeeCap = std::string("0x77359400");
  input.gas = 21000.0;
  input.to = kRecipient;
  input.value = BigInt("1000000000000000000");
  input.pqPublicKey = mldsaKeys().publicKey;
  return input;
}

RlpItem decodeRaw(const std::string& raw) {
  common::Bytes bytes = hexToBytes(raw);
  // The raw form is the type byte 0x54 followed by one RLP list. The byte is checked here and then
  // skipped, since it is not part of the RLP. at() throws on an empty result instead of reading
  // past its end.
  EXPECT_EQ(bytes.at(0), 0x54);
  return rlpDecode(common::ByteView(bytes).subspan(1));
}

TEST(PqTransaction, NormalisationMessages) {
  // The smallest value that no longer fits in uint64, whose largest value is 2^64 - 1.
  const BigInt two64 = BigInt(1) << 64;
  const std::string unsupported =
      "; TaloxenPQTxV1 accepts 1 (ML-DSA-65) and 2 (THL-1, from the taloxenHashLadder fork)";
  struct Case {
    const char* what;
    std::function<void(TaloxenPQTxInput&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nonce 2^64", [&](auto& in) { in.nonce = two64; }, "nonce must fit in uint64"},
      {"gas 2^64", [&](auto& in) { in.gas = two64; }, "gas must fit in uint64"},
      {"nonce before algorithm",
       [&](auto& in) {
         // Two faults at once, to fix the order of the checks: the nonce is reported, not the
         // unsupported algorithm.
         in.nonce = two64;
         in.pqAlgorithm = 3;
       },
       "nonce must fit in uint64"},
      {"chainId negative", [](auto& in) { in.chainId = -1.0; },
       "chainId must be a non-negative safe integer"},
      {"chainId text", [](auto& in) { in.chainId = std::string("0x"); },
       "chainId must be a bigint, safe integer, decimal string, or hex quantity"},
      {"salt length", [](auto& in) { in.factorySalt = "0x00"; },
       "factorySalt must be 32 bytes, got 1"},
      {"algorithm 3", [](auto& in) { in.pqAlgorithm = 3; },
       "unsupported pqAlgorithm 3" + unsupported},
      {"algorithm 0", [](auto& in) { in.pqAlgorithm = 0; },
       "unsupported pqAlgorithm 0" + unsupported},
      {"algorithm 1.5", [](auto& in) { in.pqAlgorithm = 1.5; },
       "unsupported pqAlgorithm 1.5" + unsupported},
      {"no public key", [](auto& in) { in.pqPublicKey.reset(); },
       "pqPublicKey must be 0x-prefixed hex"},
      {"account key for ML-DSA", [](auto& in) { in.pqPublicKey = hexOf(72); },
       "pqPublicKey must be 1952 bytes, got 72"},
      {"policyVersion 2^32", [](auto& in) { in.policyVersion = 4294967296ULL; },
       "policyVersion must be a uint32"},
      {"policyVersion -1", [](auto& in) { in.policyVersion = -1; },
       "policyVersion must be a uint32"},
      {"policyVersion 1.5", [](auto& in) { in.policyVersion = 1.5; },
       "policyVersion must be a uint32"},
      {"policyVersion text", [](auto& in) { in.policyVersion = "1"; },
       "policyVersion must be a uint32"},
      {"account not bound", [](auto& in) { in.account = kOther; },
       "account must match the TaloxenPQTxV1 publicKey/factorySalt binding at policy version 0"},
      {"account malformed", [](auto& in) { in.account = "0x1234"; },
       "account must be a valid 0x address"},
      {"rotated without account", [](auto& in) { in.policyVersion = 3; },
       "account is required when policyVersion > 0 (rotated account)"},
      {"tip negative", [](auto& in) { in.gasTipCap = BigInt(-1); },
       "gasTipCap must be non-negative"},
      {"fee cap text", [](auto& in) { in.gasFeeCap = std::string("1.5"); },
       "gasFeeCap must be a bigint, safe integer, decimal string, or hex quantity"},
      {"value unsafe", [](auto& in) { in.value = 9007199254740992.0; },
       "value must be a non-negative safe integer"},
      {"bad recipient", [](auto& in) { in.to = "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"; },
       "to must be a valid 0x address"},
      {"odd data", [](auto& in) { in.data = "0x1"; },
       "data must have an even number of hex characters"},
      {"data without prefix", [](auto& in) { in.data = "ab"; }, "data must be 0x-prefixed hex"},
      {"access list address",
       [](auto& in) {
         // A nested fault names its position in the list, counted from zero.
         in.accessList = {{std::string("0x12"), {}}};
       },
       "accessList[0].address must be a valid 0x address"},
      {"access list key",
       [](auto& in) {
         // The first entry and the first key of the second entry are valid, so the message must
         // point at [1] and [1], not merely at the first element.
         in.accessList = {{kOther, {}}, {kRecipient, {hexOf(32), hexOf(31)}}};
       },
       "accessList[1].storageKeys[1] must be 32 bytes, got 31"},
      {"signature 3308 bytes", [](auto& in) { in.pqSignature = hexOf(3308); },
       "pqSignature must be 3309 bytes, got 3308"},
      {"THL-1 signature for ML-DSA", [](auto& in) { in.pqSignature = hexOf(4804); },
       "pqSignature must be 3309 bytes, got 4804"},
  };
  for (const Case& c : cases) {
    // A fresh valid input for each row, so a message can come only from that row's change.
    TaloxenPQTxInput input = baseInput();
    c.change(input);
    // Hashing is enough to reach every check. Even a supplied pqSignature has its length checked
    // here, although the signing hash does not cover the signature.
    EXPECT_EQ(errorOf([&] { hashTaloxenPQTxV1(input); }), c.message) << c.what;
  }
}

TEST(PqTransaction, BoundsThatAreAccepted) {
  TaloxenPQTxInput input = baseInput();
  // Fees are not limited to uint64: 2^64 is refused as a nonce or gas amount but accepted as a fee
  // cap.
  input.gasFeeCap = BigInt(1) << 64;
  input.nonce = (BigInt(1) << 64) - 1;
  // The largest uint64 again, as hex text, with surrounding spaces that are tolerated.
  input.gas = std::string(" 0xffffffffffffffff ");
  EXPECT_NO_THROW(hashTaloxenPQTxV1(input));
  // The largest uint32, one below the value refused above. A policy version above 0 makes the
  // account mandatory.
  input.policyVersion = 4294967295ULL;
  // This address does not belong to the key. It passes because the key and salt binding is
  // enforced only at policy version 0.
  input.account = kOther;
  EXPECT_NO_THROW(hashTaloxenPQTxV1(input));
}

TEST(PqTransaction, WireLayoutAndSigningHash) {
  TaloxenPQTxInput input = baseInput();
  input.to.reset();
  // monostate stands for a value that was not given; it is encoded as zero.
  input.value = std::monostate{};
  input.accessList = {{kRecipient, {hexOf(32, '1')}}};
  input.pqSignature = hexOf(3309, 'b');
  std::string raw = serializeTaloxenPQTxV1(input);
  RlpItem fields = decodeRaw(raw);
  ASSERT_TRUE(fields.isList);
  // The order is chain id, nonce, tip cap, fee cap, gas, account, salt, recipient, value, data,
  // access list, algorithm, public key, policy version, signature. The indexes below rely on it.
  ASSERT_EQ(fields.items.size(), 15u);
  EXPECT_EQ(rlpInteger(fields.items[0]), 84137);
  EXPECT_EQ(rlpInteger(fields.items[1]), 7);
  EXPECT_EQ(rlpInteger(fields.items[2]), 1000000000);
  // The input was the hex text 0x77359400, which is 2000000000.
  EXPECT_EQ(rlpInteger(fields.items[3]), 2000000000);
  EXPECT_EQ(rlpInteger(fields.items[4]), 21000);
  // bytesToHex gives lower case while the derived address has checksum case, so the address is
  // lowered before comparing.
  EXPECT_EQ(bytesToHex(fields.items[5].bytes),
            lower(deriveTaloxenPQAccountAddress(mldsaKeys().publicKey)));
  // The salt is a fixed 32-byte string, so its zeros stay; an integer zero would shrink to an
  // empty string.
  EXPECT_EQ(fields.items[6].bytes, common::Bytes(32, 0));
  // Missing recipient, zero value, empty data and policy version 0 are all
  // the empty string.
  for (int i : {7, 8, 9, 13}) {
    // RLP has separate encodings for an empty string and an empty list, so the kind is checked as
    // well as the length.
    EXPECT_FALSE(fields.items[i].isList);
    EXPECT_TRUE(fields.items[i].bytes.empty()) << i;
  }
  ASSERT_EQ(fields.items[10].items.size(), 1u);
  // The path is first entry, then its key list (item 0 is the address), then the first key.
  EXPECT_EQ(fields.items[10].items[0].items[1].items[0].bytes, common::Bytes(32, 0x11));
  EXPECT_EQ(rlpInteger(fields.items[11]), 1);
  EXPECT_EQ(bytesToHex(fields.items[12].bytes), mldsaKeys().publicKey);
  EXPECT_EQ(fields.items[14].bytes, common::Bytes(3309, 0xbb));

  // Signing hash: keccak256(0x54 || rlp([context string, fields 1..14])).
  // Known answer computed once with viem's RLP and @noble's Keccak-256 and
  // ML-DSA-65 key generation (tests/oracle/known_answers.mjs), so a fault
  // shared by the core's RLP, Keccak or field layout cannot cancel out here.
  EXPECT_EQ(hashTaloxenPQTxV1(input),
            "0x35be010fbf44121ff88895c9bf7dcdcac85964ff4d2d167afe1bf594f1732559");

  // Serialising needs a signature, while hashing works without one, because the hash is what gets
  // signed.
  input.pqSignature.reset();
  EXPECT_EQ(errorOf([&] { serializeTaloxenPQTxV1(input); }), "pqSignature must be 0x-prefixed hex");
}

TEST(PqTransaction, AccountBinding) {
  TaloxenPQTxInput input = baseInput();
  input.pqSignature = hexOf(3309);
  std::string bound = deriveTaloxenPQAccountAddress(mldsaKeys().publicKey);
  // Known answer from viem's CREATE2 over the factory, the zero salt and the
  // creation code with its constructor arguments (tests/oracle/known_answers.mjs).
  EXPECT_EQ(bound, "0xC70B42e207c132195C89f93257AF1eDDa3B8A2E8");
  EXPECT_TRUE(isValidEvmAddress(bound));
  EXPECT_NE(bound, lower(bound));  // checksum form
  // No account was given, so normalisation fills in the derived one.
  EXPECT_EQ(normalizeTaloxenPQTxV1(input).account, bound);
  input.account = lower(bound);  // the bound address in any case is accepted
  EXPECT_EQ(normalizeTaloxenPQTxV1(input).account, bound);

  // A different salt binds a different account.
  EXPECT_NE(
      deriveTaloxenPQAccountAddress(mldsaKeys().publicKey, hexOf(32, '0').replace(65, 1, "1")),
      bound);

  // Rotated accounts keep their address; the given account is used as is.
  input.policyVersion = 3;
  // Given in lower case, it comes back in checksum form, so "as is" means the same address, not
  // the same text.
  input.account = lower(kOther);
  EXPECT_EQ(normalizeTaloxenPQTxV1(input).account, kOther);

  // The same key and salt give the same account on every network.
  for (double chainId : {84137.0, 84138.0, 84139.0}) {
    TaloxenPQTxInput onNetwork = baseInput();
    onNetwork.chainId = chainId;
    EXPECT_EQ(normalizeTaloxenPQTxV1(onNetwork).account, bound);
  }
}

TEST(PqTransaction, SignsWithMlDsa65) {
  TaloxenPQTxInput input = baseInput();
  EXPECT_EQ(errorOf([&] { signTaloxenPQTxV1(input); }),
            "pqPrivateKey is required for pqAlgorithm 1");
  input.pqPrivateKey = mldsaKeys().privateKey;
  // Mixed case on purpose: the record checked below holds the data in lower case.
  input.data = "0xA9059CBB";
  SignedTaloxenPQTx first = signTaloxenPQTxV1(input);
  SignedTaloxenPQTx second = signTaloxenPQTxV1(input);
  EXPECT_EQ(first.signingHash, hashTaloxenPQTxV1(input));
  EXPECT_EQ(first.signingHash, second.signingHash);
  // Hedged signing mixes in fresh randomness, so equal hashes still give different signatures.
  // Tests must therefore verify a signature, not compare it with a fixed value.
  EXPECT_NE(first.signature, second.signature);  // hedged
  EXPECT_EQ(hexToBytes(first.signature).size(), ML_DSA_65_SIGNATURE_BYTES);
  EXPECT_TRUE(verifyMLDSA65(BytesOrHex(std::string_view(first.signature)),
                            BytesOrHex(std::string_view(first.signingHash)),
                            BytesOrHex(std::string_view(mldsaKeys().publicKey))));
  // A signature one byte short is refused without verifying.
  std::string shortSignature = first.signature.substr(0, first.signature.size() - 2);
  // Dropping two hex digits leaves 3308 of the 3309 bytes. The result is false, not an exception.
  EXPECT_FALSE(verifyMLDSA65(BytesOrHex(std::string_view(shortSignature)),
                             BytesOrHex(std::string_view(first.signingHash)),
                             BytesOrHex(std::string_view(mldsaKeys().publicKey))));
  // The context string is part of what ML-DSA signs. The same signature, hash and key fail under
  // the account domain, so a transaction signature cannot be reused there.
  MLDSA65VerifyOptions accountContext;
  accountContext.context = TALOXEN_PQ_ACCOUNT_DOMAIN;
  EXPECT_FALSE(verifyMLDSA65(BytesOrHex(std::string_view(first.signature)),
                             BytesOrHex(std::string_view(first.signingHash)),
                             BytesOrHex(std::string_view(mldsaKeys().publicKey)), accountContext));

  const TaloxenPQTxInput& record = first.transaction;
  EXPECT_FALSE(record.pqPrivateKey.has_value());
  EXPECT_EQ(record.account, deriveTaloxenPQAccountAddress(mldsaKeys().publicKey));
  // Kept as decimal text because 10^18 is above 2^53, beyond which a JSON number read as a double
  // can lose digits.
  EXPECT_EQ(std::get<std::string>(record.value), "1000000000000000000");
  EXPECT_EQ(record.data, "0xa9059cbb");
  EXPECT_EQ(record.pqSignature, first.signature);
  // The record already holds the signature, so it serialises to the same bytes without signing
  // again.
  EXPECT_EQ(first.rawTransaction, serializeTaloxenPQTxV1(record));
  RlpItem fields = decodeRaw(first.rawTransaction);
  EXPECT_EQ(bytesToHex(fields.items[14].bytes), first.signature);

  common::OrderedJson json = signedTaloxenPQTxToJson(first);
  std::string text = json.dump();
  EXPECT_EQ(text.find("pqPrivateKey"), std::string::npos);
  // Bytes 32..63 of the secret key (K) are secret; the first 32 (rho) are
  // shared with the public key.
  const common::SecureString& secret = mldsaKeys().privateKey;
  // The text starts with "0x" and has two digits per byte, so byte 32 begins at 2 + 64 = 66 and
  // byte 63 ends before 130.
  EXPECT_EQ(text.find(std::string(secret.begin() + 66, secret.begin() + 130)), std::string::npos);
  EXPECT_EQ(json["transaction"]["value"], "1000000000000000000");
  EXPECT_EQ(json["transaction"]["pqAlgorithm"], 1);
  EXPECT_EQ(json["transaction"]["policyVersion"], 0);
  EXPECT_EQ(json["transaction"]["chainId"], 84137);
  // The record reads back to the same transaction.
  EXPECT_EQ(serializeTaloxenPQTxV1(
                taloxenPQTxInputFromJson(common::Json::parse(json["transaction"].dump()))),
            first.rawTransaction);
}

TEST(PqTransaction, SignsWithThl1AtTheNonceLeaf) {
  const std::string seed = "0x" + std::string(64, '7');
  THL1KeyPair keys = generateTHL1KeyPair(std::string_view(seed));
  // The account key is the 64-byte public key followed by the start nonce as 8 big-endian bytes,
  // 72 bytes in all.
  const std::string accountKey = keys.publicKey + "000000000000000a";  // start nonce 10
  TaloxenPQTxInput input = baseInput();
  input.pqAlgorithm = 2;
  input.pqPublicKey = accountKey;
  // The nonce is still 7, below the start nonce. Normalising accepts that; only signing compares
  // the two.
  EXPECT_EQ(normalizeTaloxenPQTxV1(input).account,
            deriveTaloxenHashLadderAccountAddress(accountKey));

  input.nonce = 10.0;
  EXPECT_EQ(errorOf([&] { signTaloxenPQTxV1(input); }), "thl1Seed is required for pqAlgorithm 2");
  input.thl1Seed = common::SecureString(seed.begin(), seed.end());
  // The leaf is the nonce minus the start nonce, so 9 would need leaf -1.
  input.nonce = 9.0;
  EXPECT_EQ(errorOf([&] { signTaloxenPQTxV1(input); }), "nonce 9 is below the key's startNonce 10");
  // 65546 - 10 = 65536, one past the last leaf index.
  input.nonce = 65546.0;
  EXPECT_EQ(errorOf([&] { signTaloxenPQTxV1(input); }),
            "key exhausted: leaf 65536 exceeds 65535; rotate to a new key");

  THL1Options context;
  context.context = TALOXEN_PQ_TX_CONTEXT;
  for (double nonce : {10.0, 65545.0}) {  // leaf 0 and the last leaf
    input.nonce = nonce;
    SignedTaloxenPQTx signed_ = signTaloxenPQTxV1(input);
    EXPECT_EQ(hexToBytes(signed_.signature).size(), THL1_SIGNATURE_BYTES);
    // Verification takes the bare 64-byte public key, not the 72-byte account key, and needs the
    // transaction context passed explicitly.
    EXPECT_TRUE(verifyTHL1(std::string_view(signed_.signature),
                           std::string_view(signed_.signingHash), std::string_view(keys.publicKey),
                           context))
        << nonce;
    EXPECT_EQ(signed_.transaction.pqAlgorithm, 2);
    EXPECT_FALSE(signed_.transaction.thl1Seed.has_value());
  }

  const std::string otherSeed = "0x" + std::string(64, '8');
  // The seed is checked against the public key before a signature is returned, so a signature that
  // could not verify is never handed out.
  input.thl1Seed = common::SecureString(otherSeed.begin(), otherSeed.end());
  input.nonce = 10.0;
  EXPECT_EQ(errorOf([&] { signTaloxenPQTxV1(input); }), "thl1Seed does not match pqPublicKey");
}

TEST(PqTransaction, CommitmentAndCreationCodes) {
  // Known answer: @noble's Keccak-256 of the public key
  // (tests/oracle/known_answers.mjs).
  EXPECT_EQ(controlCommitment(mldsaKeys().publicKey),
            "0xf040b4e6b3f00456ed9a880cf139948a0978c970458d510cc2353f6293960c21");
  // 72 bytes is the size of a hash-ladder account key, which is refused here.
  EXPECT_EQ(errorOf([] { controlCommitment(hexOf(72)); }), "publicKey must be 1952 bytes, got 72");
  // Known answer from viem's CREATE2 for a hash-ladder account key (64 key
  // bytes 0xab, start nonce 10) and the zero salt (tests/oracle/known_answers.mjs).
  std::string ladderKey = "0x";
  for (int i = 0; i < 64; ++i) ladderKey += "ab";
  ladderKey += "000000000000000a";
  EXPECT_EQ(deriveTaloxenHashLadderAccountAddress(ladderKey),
            "0xe23f113A3eE8ACe29044d38cb671a1452C3cd8db");
  // A public key without its 8-byte start nonce is refused.
  EXPECT_EQ(errorOf([] { deriveTaloxenHashLadderAccountAddress(hexOf(64)); }),
            "pqPublicKey must be 72 bytes, got 64");
  EXPECT_EQ(errorOf([] { deriveTaloxenPQAccountAddress(mldsaKeys().publicKey, "0x01"); }),
            "factorySalt must be 32 bytes, got 1");
  // A CREATE2 address depends on the hash of the creation code, so changed code moves every
  // derived account. These sizes catch a truncated or replaced blob; the known addresses above
  // catch edits that keep the length.
  EXPECT_EQ(TALOXEN_ACCOUNT_CREATION_CODE.size(), 11241u);
  EXPECT_EQ(TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE.size(), 8535u);
}

}  // namespace
}  // namespace taloxen::protocol
