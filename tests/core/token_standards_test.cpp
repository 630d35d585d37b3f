// Token and collectible standards: call-data shapes and link rules as tables,
// collectible metadata fetches against a loopback server (schemes, redirects,
// size cap, time-out), a scripted node for call counts the devnet cannot
// show, and every read against the taloxen-devnet's test assets over HTTP.
#include "core/chain/token_standards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bridge/command_registry.h"
#include "core/chain/http_transport.h"
#include "core/chain/network_registry.h"
#include "core/chain/nft_metadata.h"
#include "core/chain/public_env.h"
#include "core/chain/token_commands.h"
#include "core/protocol/abi.h"
#include "core/protocol/addresses.h"
#include "tests/core/local_http_server.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::chain {
namespace {

using common::Json;
using test_support::LocalHttpServer;

// The decoder tests compare decoded addresses with this constant directly, so it has to be written
// in checksum form. A replacement in another letter case would fail those comparisons even if it
// named the same account.
const std::string ALICE = "0x52908400098527886E0F7030069857D2E4169EE7";
const std::string BOB = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";

// The cast to unsigned char comes first because std::tolower has undefined behaviour for a
// negative char other than EOF, and plain char may be signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Left-pads hex digits to the 64 characters of one 32-byte ABI word, so "3e8" becomes 61 zeros
// followed by 3e8. The input must have no 0x prefix and at most 64 digits: a longer one wraps the
// unsigned subtraction and the string constructor throws.
std::string word(const std::string& hexDigits) {
  return std::string(64 - hexDigits.size(), '0') + hexDigits;
}
// Drops the 0x and pads the 40 address digits with 24 zeros. Letter case is kept, so callers lower
// the address first when they compare with encoder output, which is lower-case hex.
std::string addressWord(const std::string& address) {
  return word(address.substr(2));
}

// ---- Call data ---------------------------------------------------------------------

TEST(TokenCallData, EncodersWriteTheStandardCalls) {
  // The amount 1000 is 0x3e8. Here the address goes in lower-case while the calls below pass the
  // checksum form, so both spellings must be accepted and must give lower-case output.
  EXPECT_EQ(encodeErc20Transfer(lower(ALICE), 1000),
            "0xa9059cbb" + addressWord(lower(ALICE)) + word("3e8"));
  // Ten characters are the 0x and the eight digits of the four-byte selector, so this checks which
  // function is called and leaves the arguments alone.
  EXPECT_EQ(encodeErc20Approve(ALICE, 1).substr(0, 10), "0x095ea7b3");
  EXPECT_EQ(encodeErc721Transfer(ALICE, BOB, 7),
            "0x42842e0e" + addressWord(lower(ALICE)) + addressWord(lower(BOB)) + word("7"));
  // The offset word counts from the first argument: five head words of 32 bytes are 160, or 0xa0,
  // which is where the length word of the empty bytes argument stands.
  std::string batch = encodeErc1155Transfer(ALICE, BOB, 2, 5);
  // from, to, id, amount, offset of the empty bytes (0xa0), its length 0.
  EXPECT_EQ(batch, "0xf242432a" + addressWord(lower(ALICE)) + addressWord(lower(BOB)) + word("2") +
                       word("5") + word("a0") + word("0"));

  // Three inputs that do not fit their ABI type: an address that is too short, a negative amount,
  // and 2^256, the first value past uint256. They must surface as UserError and not as wrapped or
  // cut call data.
  EXPECT_THROW(encodeErc20Transfer("0x1234", 1), common::UserError);
  EXPECT_THROW(encodeErc20Transfer(ALICE, -1), common::UserError);
  EXPECT_THROW(encodeErc20Transfer(ALICE, protocol::BigInt(1) << 256), common::UserError);
}

TEST(TokenCallData, DecodersAcceptOnlyExactShapes) {
  std::string a = addressWord(lower(ALICE));
  std::string b = addressWord(lower(BOB));
  // The twelve bytes above the 20-byte address are set to ff where an encoder writes zeros. The
  // address itself is unchanged, so a decoder that takes the low 20 bytes still finds ALICE.
  std::string dirtyA = "ffffffffffffffffffffffff" + lower(ALICE).substr(2);
  std::string amount = word("de0b6b3a7640000");  // 10^18
  // The three flags say which of the three decoders must accept the same data. The transferFrom
  // row sets two of them, because ERC-20 and ERC-721 share that signature and its last word may be
  // an amount or a token id; call data alone cannot tell them apart.
  struct Case {
    const char* label;
    std::string data;
    bool transfer, transferFrom, nft;
  };
  // A valid transfer is 138 characters: 0x, 8 selector digits and two words of 64. Two refused
  // rows keep that length on purpose. The non-hex row drops one leading zero of the amount and
  // appends "g", and the row without 0x adds "00" to make up for the prefix, so a check of length
  // alone would let both through.
  const std::vector<Case> cases = {
      {"transfer", "0xa9059cbb" + a + amount, true, false, false},
      {"transfer, upper-case digits", "0xa9059cbb" + upper(a) + amount, true, false, false},
      {"transfer, one extra byte", "0xa9059cbb" + a + amount + "00", false, false, false},
      {"transfer, one byte short", "0xa9059cbb" + a + amount.substr(2), false, false, false},
      {"transfer, dirty address word", "0xa9059cbb" + dirtyA + amount, true, false, false},
      {"transfer, non-hex digit", "0xa9059cbb" + a + amount.substr(1) + "g", false, false, false},
      {"transfer, no 0x", "a9059cbb" + a + amount + "00", false, false, false},
      {"transferFrom", "0x23b872dd" + a + b + amount, false, true, true},
      {"transferFrom, extra word", "0x23b872dd" + a + b + amount + amount, false, false, false},
      {"safeTransferFrom", "0x42842e0e" + a + b + word("7"), false, false, true},
      {"safeTransferFrom with data", "0xb88d4fde" + a + b + word("7") + word("80") + word("0"),
       false, false, false},
      {"approve", "0x095ea7b3" + a + amount, false, false, false},
      {"empty", "", false, false, false},
      {"selector only", "0xa9059cbb", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decodeErc20Transfer(c.data).has_value(), c.transfer);
    EXPECT_EQ(decodeErc20TransferFrom(c.data).has_value(), c.transferFrom);
    EXPECT_EQ(decodeErc721Transfer(c.data).has_value(), c.nft);
  }

  // The table only shows that a decoder answered; from here on the decoded values are compared as
  // well. The amount word de0b6b3a7640000 must come back as 10^18.
  auto transfer = decodeErc20Transfer("0xa9059cbb" + dirtyA + amount);
  ASSERT_TRUE(transfer);
  EXPECT_EQ(transfer->to, ALICE);  // checksum form, upper bytes ignored
  EXPECT_EQ(transfer->amount, protocol::BigInt("1000000000000000000"));
  auto from = decodeErc20TransferFrom("0x23b872dd" + a + b + amount);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->from, ALICE);
  EXPECT_EQ(from->to, protocol::toChecksumAddress(BOB));
  // Feeds the ERC-721 encoder's safeTransferFrom output to the decoder, which also accepts plain
  // transferFrom, so the id has to survive the round trip through the third word.
  auto nft = decodeErc721Transfer(encodeErc721Transfer(ALICE, BOB, 123456789));
  ASSERT_TRUE(nft);
  EXPECT_EQ(nft->from, ALICE);
  EXPECT_EQ(nft->tokenId, 123456789);
  // What the encoder writes, the decoder reads back.
  auto round = decodeErc20Transfer(encodeErc20Transfer(BOB, protocol::BigInt(1) << 255));
  // 2^255 sets the top bit of the amount word, so a decoder that read the word as signed would
  // return a negative number here.
  ASSERT_TRUE(round);
  EXPECT_EQ(round->to, protocol::toChecksumAddress(BOB));
  EXPECT_EQ(round->amount, protocol::BigInt(1) << 255);
}

// ---- Links -----------------------------------------------------------------------------

TEST(TokenLinks, IdSubstitutionAndResolution) {
  // Token id 10 is "a" in hex, padded with 63 zeros to 64 digits without 0x. The link holds the
  // placeholder twice to show that replacement does not stop at the first one.
  EXPECT_EQ(substituteTokenIdPlaceholder("https://x/{id}.json?v={id}", 10),
            "https://x/" + std::string(63, '0') + "a.json?v=" + std::string(63, '0') + "a");
  EXPECT_EQ(substituteTokenIdPlaceholder("https://x/1.json", 10), "https://x/1.json");

  const std::string gw = "https://gw.test/ipfs/";
  struct Case {
    std::string uri;
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"ipfs://QmHash/1.json", gw + "QmHash/1.json"},
      {"ipfs://ipfs/QmHash/1.json", gw + "QmHash/1.json"},
      {"ipfs://ipfs/ipfs/Qm", gw + "ipfs/Qm"},
      {"ar://tx-id", ARWEAVE_GATEWAY + "tx-id"},
      {"https://host/a.json", "https://host/a.json"},
      {"file:///etc/passwd", "file:///etc/passwd"},  // unchanged here; never fetched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(resolveAssetUri(c.uri, gw), c.resolved);
  }
  // Without a second argument the default gateway is used. The checks after it hold the constant
  // to the form that plain appending needs, a trailing "/ipfs/", and to https.
  EXPECT_EQ(resolveAssetUri("ipfs://Qm"), DEFAULT_IPFS_GATEWAY + "Qm");
  EXPECT_TRUE(DEFAULT_IPFS_GATEWAY.starts_with("https://") &&
              DEFAULT_IPFS_GATEWAY.ends_with("/ipfs/"));
  EXPECT_TRUE(ARWEAVE_GATEWAY.starts_with("https://"));
}

TEST(KnownAssets, OnlyTheTestNetworkHasEntries) {
  // Walks the whole built-in tables whatever the chain, so a mistyped address fails here before
  // anything uses it in a call.
  for (const auto& token : KNOWN_ERC20_TOKENS)
    EXPECT_TRUE(protocol::isValidEvmAddress(token.address));
  for (const auto& collection : KNOWN_NFT_COLLECTIONS) {
    EXPECT_TRUE(protocol::isValidEvmAddress(collection.address));
  }
  // The counts are exact, so adding a known asset for the testnet means updating these lines too.
  // The empty results show that the lookup filters by chain id and does not return the whole
  // table.
  EXPECT_EQ(knownErc20Tokens(protocol::TALOXEN_TESTNET_CHAIN_ID).size(), 1u);
  EXPECT_EQ(knownNftCollections(protocol::TALOXEN_TESTNET_CHAIN_ID).size(), 1u);
  EXPECT_TRUE(knownErc20Tokens(protocol::TALOXEN_DEVNET_CHAIN_ID).empty());
  EXPECT_TRUE(knownNftCollections(protocol::TALOXEN_MAINNET_CHAIN_ID).empty());
}

TEST(TokenLinks, DataLinksAreDecodedInMemory) {
  struct Case {
    std::string uri;
    std::optional<std::string> name;  // nothing: no metadata
  };
  // The accented letter is the UTF-8 pair C3 A9, reached by base64 and by percent escapes, so both
  // paths must yield the same bytes. The refused rows break at different stages: bad base64, an
  // escape cut after one digit, bytes that are not UTF-8, JSON that is not an object, and a link
  // with no comma before its payload.
  const std::vector<Case> cases = {
      // {"name":"Gem é"} in base64
      {"data:application/json;base64,eyJuYW1lIjoiR2VtIMOpIn0=", "Gem \xC3\xA9"},
      {"data:application/json;base64,eyJuYW1lIjoiR2VtIMOpIn0", "Gem \xC3\xA9"},  // no padding
      {"data:application/json,%7B%22name%22%3A%22Gem%20%C3%A9%22%7D", "Gem \xC3\xA9"},
      {"data:application/json;utf8,{\"name\":\"plain\"}", "plain"},
      // The creator's name without a right-to-left override or zero-width space.
      {"data:application/json;utf8,{\"name\":\"\\u202eGem\\u200b #1\"}", "Gem #1"},
      {"data:application/json;base64,!!!!", std::nullopt},
      {"data:application/json,%7B%22name%22%3A%2", std::nullopt},  // cut escape
      {"data:application/json,%FF", std::nullopt},                 // not UTF-8
      {"data:application/json,[1,2]", std::nullopt},               // not an object
      {"data:application/json;base64", std::nullopt},              // no payload
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto metadata = readNftMetadata(c.uri);
    // Compares presence before value and stops on a mismatch, since reading the name through an
    // empty optional would be undefined behaviour.
    ASSERT_EQ(metadata.has_value(), c.name.has_value());
    if (metadata) {
      EXPECT_EQ(metadata->name, c.name);
    }
  }

  // The percent-encoded document is an object with name 1, description "d", an ipfs image and a
  // one-entry attributes list. A field of the wrong type is dropped by itself and the rest of the
  // document is kept. The image link comes back already resolved with the gateway from the
  // options.
  auto full = readNftMetadata(
      "data:application/json,"
      "%7B%22name%22%3A1%2C%22description%22%3A%22d%22%2C%22image%22%3A%22ipfs%3A%2F%2FQm%2Fi.png"
      "%22%2C%22attributes%22%3A%5B%7B%22trait_type%22%3A%22a%22%7D%5D%7D",
      {std::string("https://gw.test/ipfs/"), std::nullopt, {}});
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->name);  // a number is not a name
  EXPECT_EQ(full->description, "d");
  EXPECT_EQ(full->image, "https://gw.test/ipfs/Qm/i.png");
  ASSERT_TRUE(full->attributes);
  EXPECT_EQ((*full->attributes)[0]["trait_type"], "a");
}

// ---- Metadata fetches against a loopback server -------------------------------------------

TEST(NftMetadataFetch, OnlyBoundedWebFetches) {
  LocalHttpServer server;
  auto& http = server.server();
  http.Get("/ok.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"Fetched","image":"ar://img"})", "application/json");
  });
  http.Get("/ipfs/QmDoc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"From gateway"})", "application/json");
  });
  // The body is valid metadata on purpose, so the 404 status is the one thing that can cause the
  // refusal. A reader that ignored the status would return "not this".
  http.Get("/missing.json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"name":"not this"})", "application/json");
  });
  http.Get("/html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html></html>", "text/html");
  });
  // Starts on an allowed web address and then points to a local file, so the scheme rule has to
  // hold for redirect targets as well as for the first link.
  http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  http.Get("/to-ok", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/ok.json"));
  });
  http.Get("/huge.json", [](const httplib::Request&, httplib::Response& res) {
    // The padding alone is as long as the cap, so the complete document is over it. The JSON is
    // well formed, which means a reader without a cap would succeed and the size limit is what
    // this route tests.
    std::string body =
        R"({"name":"huge","pad":")" + std::string(MAX_NFT_METADATA_BYTES, 'x') + "\"}";
    res.set_content(body, "application/json");
  });
  http.Get("/stall", server.stallHandler());
  // The server stands for the selected network's own service on loopback.
  const NftMetadataOptions own{std::nullopt, std::nullopt, endpointsOfUrls({server.url()})};

  auto ok = readNftMetadata(server.url("/ok.json"), own);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "Fetched");
  EXPECT_EQ(ok->image, ARWEAVE_GATEWAY + "img");
  auto gateway = readNftMetadata("ipfs://ipfs/QmDoc",
                                 {server.url("/ipfs/"), std::nullopt, own.allowedEndpoints});
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->name, "From gateway");
  // The counterpart of the refused redirect: here the target is on the same allowed endpoint, so
  // the redirect is followed and the name comes from the second document.
  auto redirected = readNftMetadata(server.url("/to-ok"), own);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->name, "Fetched");

  // These must come back empty and must not throw. The upper-case FILE row keeps the scheme check
  // from depending on letter case, and the bare path has no scheme at all. The last address is on
  // loopback but on a port other than the server's.
  for (std::string uri : {server.url("/missing.json"), server.url("/html"), server.url("/to-file"),
                          server.url("/huge.json"), std::string("file:///etc/hostname"),
                          std::string("FILE:///etc/hostname"),
                          std::string("ftp://127.0.0.1/x.json"), std::string("gopher://127.0.0.1/"),
                          std::string("/etc/hostname"), std::string("http://127.0.0.1:9/x.json")}) {
    SCOPED_TRACE(uri);
    EXPECT_FALSE(readNftMetadata(uri, own));
  }

  // The read is given 300 milliseconds against a route that stalls. The bound of five seconds
  // leaves room for a slow machine yet still fails if the time limit is ignored. A steady clock is
  // used because changes to the system time must not affect the measurement.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(readNftMetadata(
      server.url("/stall"), {std::nullopt, std::chrono::milliseconds(300), own.allowedEndpoints}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  server.releaseStalls();
}

// Collectible pictures reach the page only as inline data: links the core
// made from bytes it checked; the server's own media type is never trusted.
TEST(NftImageFetch, OnlyPicturesComeBackInline) {
  LocalHttpServer server;
  auto& http = server.server();
  // Explicit lengths build 17 bytes: the 8-byte PNG signature and 9 bytes of filler. It is not a
  // complete picture, so the test relies on recognition by the leading bytes and not on decoding.
  // Seventeen bytes give the 24 base64 characters, one of them padding, expected further down.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("IHDR-rest", 9);
  const std::string svg = "<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg'/>";
  http.Get("/png-as-html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(png, "text/html");
  });
  http.Get("/picture.svg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(svg, "image/svg+xml");
  });
  // The reverse of the first route: there a picture is labelled as HTML, here HTML is labelled as
  // a picture. Together they show that the media type follows the bytes in both directions.
  http.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><script>alert(1)</script></html>", "image/png");
  });
  http.Get("/missing.png", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(png, "image/png");
  });
  // Starts with a valid PNG signature, so recognition would succeed; the body is over the cap by
  // the 17 bytes of the prefix.
  http.Get("/huge.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(png + std::string(MAX_NFT_IMAGE_BYTES, 'x'), "image/png");
  });
  http.Get("/stall", server.stallHandler());
  const NftMetadataOptions own{std::nullopt, std::nullopt, endpointsOfUrls({server.url()})};

  // Although the server said text/html, the link says image/png, and the payload is the served
  // bytes unchanged.
  EXPECT_EQ(readCollectibleImage(server.url("/png-as-html"), own),
            "data:image/png;base64,iVBORw0KGgpJSERSLXJlc3Q=");
  auto drawn = readCollectibleImage(server.url("/picture.svg"), own);
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->starts_with("data:image/svg+xml;base64,"));
  // A link that is already an inline picture comes back as the same text. No options are passed,
  // since no host has to be reached.
  EXPECT_EQ(readCollectibleImage("data:image/gif;base64,R0lGODlh"),
            "data:image/gif;base64,R0lGODlh");

  struct Refused {
    std::string uri;
    const char* why;
  };
  // Refusals come back as an empty optional. The reason in each row is printed as the trace when
  // the check fails, which tells apart the two rows that share "not a web link".
  for (const auto& c : std::vector<Refused>{
           {server.url("/page.html"), "markup is not a picture whatever its header says"},
           {server.url("/missing.png"), "an error status"},
           {server.url("/huge.png"), "over the size cap"},
           {"data:text/html;base64,PGI+", "an inline link that is not a picture"},
           {"file:///etc/hostname", "not a web link"},
           {"javascript:alert(1)", "not a web link"},
           {"", "no link"},
           {"http://127.0.0.1:9/x.png", "nothing answers"},
       }) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(readCollectibleImage(c.uri, own));
  }
  EXPECT_FALSE(readCollectibleImage(
      server.url("/stall"), {std::nullopt, std::chrono::milliseconds(300), own.allowedEndpoints}));
  server.releaseStalls();
}

// Links from the chain never reach this machine or its networks: only the
// selected network's own endpoints may live there. The check is on the
// address connected, for the first hop and every redirect.
TEST(NftFetchAddresses, LoopbackAndPrivateAddressesAreRefusedExceptTheNetworksOwn) {
  LocalHttpServer own;
  LocalHttpServer stranger;  // another service on this machine
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  // Both servers offer the same valid documents, so a refusal of the second one can come only from
  // where it is and not from what it serves.
  for (auto* server : {&own, &stranger}) {
    server->server().Get("/doc.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"name":"Local"})", "application/json");
    });
    server->server().Get("/picture.svg", [&svg](const httplib::Request&, httplib::Response& res) {
      res.set_content(svg, "image/svg+xml");
    });
  }
  // The first hop goes to an allowed endpoint and the second to one that is not. A check made on
  // the original link alone would let this through.
  own.server().Get("/to-stranger.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(stranger.url("/doc.json"));
  });
  own.server().Get("/to-stranger.svg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(stranger.url("/picture.svg"));
  });
  const NftMetadataOptions options{std::nullopt, std::nullopt, endpointsOfUrls({own.url()})};

  // Positive controls: the allowed endpoint really works for both readers, so the refusals below
  // are not caused by a broken route or by loopback being unreachable.
  EXPECT_TRUE(readNftMetadata(own.url("/doc.json"), options));
  EXPECT_TRUE(readCollectibleImage(own.url("/picture.svg"), options));
  struct Case {
    std::string uri;
    const char* why;
  };
  for (const auto& c : std::vector<Case>{
           {stranger.url("/doc.json"), "another loopback service"},
           {own.url("/to-stranger.json"), "a redirect from the network's own service"},
           {"http://localhost:" + std::to_string(stranger.port()) + "/doc.json",
            "a name that resolves to loopback"},
           {"http://[::1]:" + std::to_string(stranger.port()) + "/doc.json", "IPv6 loopback"},
           {"http://0.0.0.0:" + std::to_string(stranger.port()) + "/doc.json", "unspecified"},
       }) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(readNftMetadata(c.uri, options));
    std::string picture = c.uri;
    // Turns the metadata link into the matching picture link by replacing everything from the last
    // slash, so ".../doc.json" becomes ".../picture.svg" and the redirect row becomes
    // "/to-stranger.svg". Each row therefore tests both readers.
    picture.replace(
        picture.rfind('/'), std::string::npos,
        c.uri.find("to-stranger") != std::string::npos ? "/to-stranger.svg" : "/picture.svg");
    EXPECT_FALSE(readCollectibleImage(picture, options));
  }
  // Without the network's endpoints, loopback is refused altogether.
  EXPECT_FALSE(readNftMetadata(own.url("/doc.json")));

  struct Address {
    const char* text;
    bool nonPublic;
  };
  for (const auto& a : std::vector<Address>{
           {"127.0.0.1", true},
           {"10.1.2.3", true},
           {"172.16.0.1", true},
           {"172.32.0.1", false},
           {"192.168.1.1", true},
           {"169.254.169.254", true},
           {"100.64.0.1", true},
           {"0.0.0.0", true},
           {"224.0.0.1", true},
           {"255.255.255.255", true},
           {"8.8.8.8", false},
           {"::1", true},
           {"::", true},
           {"fe80::1", true},
           {"fc00::1", true},
           {"ff02::1", true},
           {"::ffff:127.0.0.1", true},
           {"::ffff:8.8.8.8", false},
           {"2606:4700::1", false},
           {"not an address", false},
       }) {
    // False has two meanings here: a public address, or text that is not an address at all, as the
    // last row shows. Callers must pass a numeric address and not a host name if they want to rely
    // on the answer.
    EXPECT_EQ(isNonPublicAddress(a.text), a.nonPublic) << a.text;
  }
}

// A picture is SVG only when it is an XML document whose root is <svg>.
TEST(NftImageKinds, SvgIsReadAsXmlWithAnSvgRoot) {
  struct Case {
    std::string bytes;
    bool svg;
  };
  // A byte order mark, an XML declaration and comments may precede the root, and the root may
  // carry a namespace prefix. Finding "<svg" somewhere in the bytes is not enough: the HTML and
  // div rows contain it below another root, and the others fail as XML through a mismatched tag or
  // a second root.
  for (const auto& c : std::vector<Case>{
           {"<svg xmlns='http://www.w3.org/2000/svg'/>", true},
           {"\xef\xbb\xbf<?xml version='1.0'?><!-- a --><svg><rect/></svg>", true},
           {"<s:svg xmlns:s='http://www.w3.org/2000/svg'></s:svg>", true},
           {"<html><body><svg></svg></body></html>", false},
           {"<!doctype html><html><head><title>x</title></head><body><svg/>", false},
           {"<svg><unclosed></svg>", false},
           {"<svg/><svg/>", false},
           {"<div><svg/></div>", false},
       }) {
    auto kind = sniffImageMediaType(c.bytes);
    // Compares with a filled optional, so both "no type found" and any other media type count as
    // not SVG.
    EXPECT_EQ(kind == std::optional<std::string>("image/svg+xml"), c.svg) << c.bytes;
  }
}

// ---- A scripted node for what only call counts show ------------------------------------------

// Answers eth_getCode and eth_call for one contract with a balance of 120
// tokens, a bytes32-style name and a reverting symbol(), and records every
// call's function and the most calls seen in flight at once.
class ScriptedCollection {
 public:
  ScriptedCollection() {
    server_.serveRpc("/rpc", [this](const std::string& method, const nlohmann::json& params) {
      // Any non-empty code makes the address look like a deployed contract. The requested address
      // is not examined, and this method is not recorded, so the call list holds contract calls
      // alone.
      if (method == "eth_getCode") return std::pair{200, LocalHttpServer::result("0x6001")};
      if (method != "eth_call") return std::pair{200, LocalHttpServer::result(nullptr)};
      // The incremented value is kept in a local, because reading the counter again later could
      // miss a peak that another thread has already lowered.
      int now = ++inFlight_;
      {
        std::lock_guard lock(mutex_);
        maxInFlight_ = std::max(maxInFlight_, now);
      }
      // Holds the call open for a moment so that requests sent in parallel overlap and raise the
      // maximum. Without the pause they might finish too quickly to be seen together.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      auto answer = call(protocol::hexToBytes(params[0]["data"].get<std::string>()));
      --inFlight_;
      return answer;
    });
  }

  std::string rpcUrl() const { return server_.url("/rpc"); }
  // Returns a copy made under the lock, because requests are answered on the server's threads and
  // may append while a test reads the list.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<protocol::BigInt> batchIds() {
    std::lock_guard lock(mutex_);
    return batchIds_;
  }
  int maxInFlight() {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }

 private:
  // Finds the function by its four-byte selector, records it and encodes a fixed or computed
  // answer. The parsed signatures are static, so they are built once and shared by all calls; C++
  // makes that first initialization safe between threads.
  std::pair<int, std::string> call(const common::Bytes& data) {
    static const protocol::AbiFunction name = protocol::parseAbiFunction("name() returns (string)");
    static const protocol::AbiFunction symbol =
        protocol::parseAbiFunction("symbol() returns (string)");
    static const protocol::AbiFunction decimals =
        protocol::parseAbiFunction("decimals() returns (uint8)");
    static const protocol::AbiFunction balanceOf =
        protocol::parseAbiFunction("balanceOf(address) returns (uint256)");
    static const protocol::AbiFunction byIndex =
        protocol::parseAbiFunction("tokenOfOwnerByIndex(address,uint256) returns (uint256)");
    static const protocol::AbiFunction batch =
        protocol::parseAbiFunction("balanceOfBatch(address[],uint256[]) returns (uint256[])");
    // The size check has to come first: std::equal reads as many bytes as the selector has, and
    // shorter call data would be read past its end.
    auto is = [&](const protocol::AbiFunction& f) {
      auto s = f.selector();
      return data.size() >= 4 && std::equal(s.begin(), s.end(), data.begin());
    };
    auto ok = [](const common::Bytes& out) {
      return std::pair{200, LocalHttpServer::result(protocol::bytesToHex(out))};
    };
    // Takes the lock for one append and releases it. The mutex is not recursive, so this must not
    // be called while the lock is already held; the batch branch records first and locks again
    // afterwards.
    auto record = [&](const std::string& what) {
      std::lock_guard lock(mutex_);
      calls_.push_back(what);
    };
    if (is(name)) {
      // The answer is a string whose text is 0x and 64 hex digits: 47656d, the codes of "Gem",
      // then 58 zeros. The reader has to recognise that form and turn it back into text.
      record("name");
      // "Gem" as 32 bytes of hex text.
      return ok(
          name.encodeResult({protocol::AbiValue::stringValue("0x47656d" + std::string(58, '0'))}));
    }
    if (is(decimals)) {
      record("decimals");
      return ok(decimals.encodeResult({protocol::AbiValue::integerValue(2)}));
    }
    // Answers 120 for any owner. That is above the default limit of fifty ids, so the enumeration
    // test reaches the limit before it runs out of items.
    if (is(balanceOf)) {
      record("balanceOf");
      return ok(balanceOf.encodeResult({protocol::AbiValue::integerValue(120)}));
    }
    if (is(byIndex)) {
      // The second argument is the position in the owner's list, and the answer is 1000 plus it:
      // position 0 gives id 1000 and position 49 gives 1049, which lets a test see which positions
      // were read.
      auto index = byIndex.decodeCall(data)[1].integer;
      record("tokenOfOwnerByIndex");
      return ok(byIndex.encodeResult({protocol::AbiValue::integerValue(1000 + index)}));
    }
    if (is(batch)) {
      record("balanceOfBatch");
      auto args = batch.decodeCall(data);
      std::vector<protocol::AbiValue> amounts;
      {
        std::lock_guard lock(mutex_);
        // Keeps the ids in the order they arrived, so a test can check both the removal of
        // duplicates and the order that was sent.
        for (const auto& id : args[1].items) batchIds_.push_back(id.integer);
      }
      // One entry short: the last id counts as 0.
      for (std::size_t i = 0; i + 1 < args[1].items.size(); ++i) {
        // The amount equals the id, so ids 1, 0, 2, 3 are answered with 1, 0, 2. The loop
        // condition adds one to the index and does not subtract from the size, which would wrap
        // around for an empty list.
        amounts.push_back(protocol::AbiValue::integerValue(args[1].items[i].integer));
      }
      return ok(batch.encodeResult({protocol::AbiValue::list(amounts)}));
    }
    // symbol() and unknown functions share this path and differ only in the recorded name. A
    // revert travels as a JSON-RPC error inside an HTTP 200 reply, so clients have to look at the
    // body to notice it.
    record(is(symbol) ? "symbol" : "other");
    nlohmann::json error = {
        {"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", 3}, {"message", "execution reverted"}}}};
    return std::pair{200, error.dump()};
  }

  LocalHttpServer server_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<protocol::BigInt> batchIds_;
  // Atomic because it changes outside the lock; the maximum below can be a plain int because it is
  // read and written under the mutex.
  std::atomic<int> inFlight_{0};
  int maxInFlight_ = 0;
};

// The scripted node does not look at the target address, so any valid one would do.
const std::string SCRIPTED = "0x7a10000000000000000000000000000000000099";

TEST(ScriptedTokenReads, EnumerationReadsAtMostFiftyOneAtATime) {
  ScriptedCollection node;
  ChainOptions options{protocol::TALOXEN_DEVNET_CHAIN_ID, node.rpcUrl()};
  // The node reports a balance of 120, yet without an explicit limit the reader stops at fifty
  // ids, in index order. The exact call count shows that no position is read twice or read and
  // then thrown away.
  auto ids = readErc721OwnedTokenIds(SCRIPTED, ALICE, options);
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), "1000");
  EXPECT_EQ(ids.back(), "1049");
  auto calls = node.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "tokenOfOwnerByIndex"), 50);
  EXPECT_EQ(node.maxInFlight(), 1);
  // The last argument lowers the limit, here to 24 of the 120 items.
  EXPECT_EQ(readErc721OwnedTokenIds(SCRIPTED, ALICE, options, 24).size(), 24u);
}

TEST(ScriptedTokenReads, OwnershipFilterSendsOneBatchOfUniqueIds) {
  ScriptedCollection node;
  ChainOptions options{protocol::TALOXEN_DEVNET_CHAIN_ID, node.rpcUrl()};
  // The repeated "1" is sent once, leaving 1, 0, 2, 3 in order of first appearance. The node
  // answers 1, 0, 2, so id 0 goes for its zero amount and id 3 for its missing entry.
  auto owned = filterOwnedTokenIds(SCRIPTED, "erc1155", ALICE, {"1", "1", "0", "2", "3"}, options);
  auto calls = node.calls();
  EXPECT_EQ(calls, std::vector<std::string>{"balanceOfBatch"});
  EXPECT_EQ(node.batchIds(), (std::vector<protocol::BigInt>{1, 0, 2, 3}));
  // Amount 0 and the missing last entry are dropped.
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0].tokenId, "1");
  EXPECT_EQ(owned[1].tokenId, "2");
  EXPECT_EQ(owned[1].amount, 2);
  // An empty list gives an empty result without asking the node: the total recorded below is still
  // the one call made earlier.
  EXPECT_TRUE(filterOwnedTokenIds(SCRIPTED, "erc1155", ALICE, {}, options).empty());
  EXPECT_EQ(node.calls().size(), 1u);
}

// Token ids come from the interface and from indexers: anything that is not a
// uint256 is refused before the node is asked, cheaply and without echoing it.
TEST(ScriptedTokenReads, OwnershipFilterRefusesIdsThatAreNotUint256) {
  ScriptedCollection node;
  ChainOptions options{protocol::TALOXEN_DEVNET_CHAIN_ID, node.rpcUrl()};
  // 64 f digits are 2^256 - 1, the largest valid id. It must be accepted, and its request is the
  // single call counted at the end of the test.
  const std::string maxId = "0x" + std::string(64, 'f');
  EXPECT_NO_THROW(filterOwnedTokenIds(SCRIPTED, "erc1155", ALICE, {maxId}, options));
  // The rows include the first value that is too large, 2^256, written as 0x1 and 64 zeros, and
  // 10^78 in decimal, which also exceeds 2^256 (about 1.16 * 10^77). The million-digit row is
  // there for cost: it should be refused without a big-number conversion being needed.
  for (const std::string& id :
       {std::string("1.5"), std::string("-1"), std::string("0x"), std::string(" "),
        "0x1" + std::string(64, '0'), "1" + std::string(78, '0'), std::string(1'000'000, '7')}) {
    SCOPED_TRACE(id.substr(0, 20));
    try {
      filterOwnedTokenIds(SCRIPTED, "erc1155", ALICE, {id}, options);
      ADD_FAILURE() << "accepted";
    } catch (const common::UserError& error) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The size limit after it would fail if the million-digit id were copied into the message.
      EXPECT_EQ(std::string(error.what()).rfind("Invalid token id", 0), 0u);
      EXPECT_LT(std::string(error.what()).size(), 120u);
    }
  }
  // One call in total, from the valid id above, shows that the refused ids were stopped before any
  // request was sent.
  EXPECT_EQ(node.calls().size(), 1u);
}

// Name and symbol fail softly while the read goes on: hex text is decoded to "Gem", and the
// reverting symbol() is replaced by "TOKEN". The address goes in as lower-case and comes back in
// checksum form.
TEST(ScriptedTokenReads, Bytes32NameAndFailingSymbol) {
  ScriptedCollection node;
  auto metadata =
      readErc20Metadata(lower(SCRIPTED), {protocol::TALOXEN_DEVNET_CHAIN_ID, node.rpcUrl()});
  EXPECT_EQ(metadata.address, protocol::toChecksumAddress(SCRIPTED));
  EXPECT_EQ(metadata.name, "Gem");
  EXPECT_EQ(metadata.symbol, "TOKEN");
  EXPECT_EQ(metadata.decimals, 2u);
}

// ---- Against the devnet ----------------------------------------------------------------------

const std::string TDT = "0x7a10000000000000000000000000000000000001";
const std::string DUSD = "0x7a10000000000000000000000000000000000002";
const std::string TDC = "0x7a10000000000000000000000000000000000003";
const std::string TDI = "0x7a10000000000000000000000000000000000004";
// Stands for an address without a contract. The tests use it both as a token, to provoke refusals,
// and as an owner that holds nothing.
const std::string NO_CODE = "0x00000000000000000000000000000000000b0b00";
// Two holders granted the test assets by the faucet (with Transfer logs the
// indexer reads).
const std::string HOLDER = "0x00000000000000000000000000000000000a0a01";
const std::string OTHER = "0x00000000000000000000000000000000000a0a02";

// The tests share one devnet process, started once for the suite and funded through the faucet for
// both holders. State left by one test is visible to the next, so SetUp resets faults, and tests
// that count items depend on the faucet having run exactly once for each holder.
class TokenDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    devnet.start({"--block-time", "0"}, [](testing::DevnetProcess& started) {
      for (const auto& address : {HOLDER, OTHER}) {
        requestTaloxenDevnetFaucet(address,
                                   {protocol::TALOXEN_DEVNET_CHAIN_ID, started.faucetUrl()});
      }
    });
  }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    // Must stay ahead of the other steps, which dereference the devnet and need it to be running.
    TALOXEN_REQUIRE_DEVNET(devnet);
    // The indexer test leaves its injected failure in place, so clearing here is what keeps later
    // tests independent of run order.
    devnet->admin("devnet_clearFaults");
    // The devnet's explorer serves collectible metadata on loopback: it is
    // the network's own endpoint, which collectible links may reach.
    setenv(EXPO_PUBLIC_TALOXEN_EXPLORER_URL, devnet->url("explorer").c_str(), 1);
  }
  // The environment belongs to the whole process. Left set, the variable would carry the
  // explorer's loopback address into tests outside this suite, one of which expects loopback to be
  // refused when no endpoints are given.
  void TearDown() override { unsetenv(EXPO_PUBLIC_TALOXEN_EXPLORER_URL); }
  ChainOptions chain() const { return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl()}; }

  static inline testing::SuiteDevnet devnet;
};

TEST_F(TokenDevnet, Erc20MetadataAndItsRefusals) {
  auto tdt = readErc20Metadata(TDT, chain());
  EXPECT_EQ(tdt.name, "Taloxen Devnet Token");
  EXPECT_EQ(tdt.symbol, "TDT");
  EXPECT_EQ(tdt.decimals, 18u);
  auto dusd = readErc20Metadata(DUSD, chain());
  EXPECT_EQ(dusd.name, "Devnet Dollar");  // answered as 32-byte hex text
  EXPECT_EQ(dusd.symbol, "dUSD");
  EXPECT_EQ(dusd.decimals, 6u);
  EXPECT_EQ(toJson(dusd).dump(), R"({"address":")" + protocol::toChecksumAddress(DUSD) +
                                     R"(","name":"Devnet Dollar",)"
                                     R"("symbol":"dUSD","decimals":6})");

  // Turns the outcome into text so that a missing exception shows up as "no error" in the
  // comparison. The three cases below differ: an address without code, a contract that has code
  // but no decimals, and text that is not an address.
  auto refusal = [&](const std::string& address) {
    try {
      readErc20Metadata(address, chain());
      return std::string("no error");
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  EXPECT_EQ(refusal(NO_CODE), NO_CONTRACT_MESSAGE);
  EXPECT_EQ(refusal(TDC), NO_DECIMALS_MESSAGE);
  EXPECT_EQ(refusal("0x123"), "Expected a valid 0x EVM address.");
}

TEST_F(TokenDevnet, BalancesSettleEachOnTheirOwnAndAllowance) {
  EXPECT_EQ(readErc20Balance(TDT, HOLDER, chain()), protocol::BigInt("100000000000000000000"));
  // One request mixes good and bad entries. Results keep the input order and length, and a failed
  // entry has balance 0 plus an error, so a caller must look at the error before treating 0 as an
  // empty balance.
  auto balances = readErc20Balances(std::vector<std::string>{DUSD, NO_CODE, TDT, TDI, "nonsense"},
                                    HOLDER, chain());
  ASSERT_EQ(balances.size(), 5u);
  EXPECT_EQ(balances[0].address, DUSD);
  // 250000000 units at 6 decimals are 250 dUSD. Balances are raw units and are not scaled by the
  // token's decimals.
  EXPECT_EQ(balances[0].balance, 250000000);
  EXPECT_FALSE(balances[0].error);
  EXPECT_EQ(balances[1].balance, 0);
  ASSERT_TRUE(balances[1].error);
  // The two failures must stay distinguishable: an address without code answers with no data,
  // while the ERC-1155 contract reverts because its balanceOf takes other arguments.
  EXPECT_NE(balances[1].error->find("returned no data"), std::string::npos);
  EXPECT_EQ(balances[2].balance, protocol::BigInt("100000000000000000000"));
  EXPECT_EQ(balances[3].balance, 0);
  ASSERT_TRUE(balances[3].error);
  EXPECT_NE(balances[3].error->find("reverted"), std::string::npos);
  EXPECT_EQ(balances[4].error, "Expected a valid 0x EVM address.");

  // Records keep their own fields and gain balance / error.
  std::vector<common::OrderedJson> records = {
      {{"address", TDT}, {"symbol", "TDT"}, {"error", "stale"}},
      {{"address", NO_CODE}, {"symbol", "X"}}};
  // The first record arrives with an old error, which must disappear once the read succeeds.
  // Comparing the dumped text also fixes the field order and the balance as a decimal string,
  // since a JSON number could lose precision.
  auto withBalances = readErc20Balances(records, HOLDER, chain());
  EXPECT_EQ(withBalances[0].dump(),
            R"({"address":")" + TDT + R"(","symbol":"TDT","balance":"100000000000000000000"})");
  EXPECT_EQ(withBalances[1]["balance"], "0");
  EXPECT_TRUE(withBalances[1].contains("error"));

  EXPECT_EQ(readErc20Allowance(TDT, HOLDER, OTHER, chain()), 0);
  // A single read has no result slot to hold an error, so unlike the list above it throws.
  EXPECT_THROW(readErc20Allowance(NO_CODE, HOLDER, OTHER, chain()), common::UserError);
}

TEST_F(TokenDevnet, StandardDetectionAndCollections) {
  EXPECT_EQ(detectNftStandard(TDC, chain()), "erc721");
  EXPECT_EQ(detectNftStandard(TDI, chain()), "erc1155");
  // An ERC-20 answers neither interface and reverts ownerOf.
  EXPECT_EQ(detectNftStandard(TDT, chain()), std::nullopt);
  // The inner catch checks the message and rethrows, so the outer macro can still confirm the
  // exception type. If nothing were thrown, the outer check would fail.
  EXPECT_THROW(
      {
        try {
          detectNftStandard(NO_CODE, chain());
        } catch (const common::UserError& error) {
          EXPECT_STREQ(error.what(), NO_CONTRACT_MESSAGE);
          throw;
        }
      },
      common::UserError);

  auto tdc = readNftCollection(lower(TDC), chain());
  EXPECT_EQ(toJson(tdc).dump(), R"({"address":")" + protocol::toChecksumAddress(TDC) +
                                    R"(","standard":"erc721",)"
                                    R"("name":"Taloxen Devnet Collectible","symbol":"TDC"})");
  EXPECT_EQ(readNftCollection(TDI, chain()).standard, "erc1155");
  try {
    readNftCollection(TDT, chain());
    ADD_FAILURE() << "an ERC-20 is not a collection";
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), NOT_NFT_MESSAGE);
  }
}

TEST_F(TokenDevnet, OwnedItemsAndTheirLinks) {
  // The faucet gave each holder one collectible. The ids are read and not written down here, so
  // the test does not depend on which of them was minted first.
  auto holderIds = readErc721OwnedTokenIds(TDC, HOLDER, chain());
  auto otherIds = readErc721OwnedTokenIds(TDC, OTHER, chain());
  ASSERT_EQ(holderIds.size(), 1u);
  ASSERT_EQ(otherIds.size(), 1u);
  EXPECT_NE(holderIds[0], otherIds[0]);
  EXPECT_TRUE(readErc721OwnedTokenIds(TDC, NO_CODE, chain()).empty());
  // A contract without enumeration (the ERC-20 answers balanceOf only).
  EXPECT_TRUE(readErc721OwnedTokenIds(TDT, HOLDER, chain()).empty());

  // The candidates are another holder's item, the owned one twice, and an id that does not exist.
  // One result shows that duplicates collapse and that a failed lookup drops its id without
  // failing the whole read.
  auto owned721 = filterOwnedTokenIds(TDC, "erc721", HOLDER,
                                      {otherIds[0], holderIds[0], holderIds[0], "999"}, chain());
  ASSERT_EQ(owned721.size(), 1u);
  EXPECT_EQ(owned721[0].tokenId, holderIds[0]);
  EXPECT_EQ(owned721[0].amount, 1);
  // Ids 3, 1, 2, 1 give entries for 1 and 2: the holder has none of 3, and the repeated 1 appears
  // once. The lower-case owner must work as well.
  auto owned1155 =
      filterOwnedTokenIds(TDI, "erc1155", lower(HOLDER), {"3", "1", "2", "1"}, chain());
  ASSERT_EQ(owned1155.size(), 2u);
  EXPECT_EQ(toJson(owned1155[0]).dump(), R"({"tokenId":"1","amount":"5"})");
  EXPECT_EQ(toJson(owned1155[1]).dump(), R"({"tokenId":"2","amount":"1"})");

  // ERC-721: a data: document with a data: image.
  auto tdcUri = readTokenUri(TDC, "erc721", protocol::BigInt(holderIds[0]), chain());
  ASSERT_TRUE(tdcUri);
  EXPECT_TRUE(tdcUri->starts_with("data:application/json;base64,"));
  auto tdcMetadata = readNftMetadata(*tdcUri);
  ASSERT_TRUE(tdcMetadata);
  EXPECT_EQ(tdcMetadata->name, "Taloxen Devnet Collectible #" + holderIds[0]);
  ASSERT_TRUE(tdcMetadata->image);
  EXPECT_TRUE(tdcMetadata->image->starts_with("data:image/svg+xml;base64,"));
  ASSERT_TRUE(tdcMetadata->attributes);
  EXPECT_EQ((*tdcMetadata->attributes)[0]["value"], holderIds[0]);
  EXPECT_FALSE(readTokenUri(TDC, "erc721", 999, chain()));  // reverts: nothing

  // ERC-1155: "{id}" becomes 64 hex digits and the explorer serves it.
  std::string explorer = devnet->url("explorer");
  // The contract's link holds the placeholder, and readTokenUri returns it already filled in: id
  // 10 becomes 63 zeros and "a".
  EXPECT_EQ(readTokenUri(TDI, "erc1155", 10, chain()),
            explorer + "/metadata/erc1155/" + std::string(63, '0') + "a.json");
  auto itemUri = readTokenUri(TDI, "erc1155", 1, chain());
  ASSERT_TRUE(itemUri);
  // No options are passed, so this loopback fetch is allowed only through the explorer address
  // that SetUp put into the environment.
  auto item = readNftMetadata(*itemUri);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "Devnet Gem");
  // The item's picture is a web link the core turns into an inline one.
  ASSERT_TRUE(item->image);
  EXPECT_TRUE(item->image->starts_with(explorer + "/images/item/1.svg"));
  auto picture = readCollectibleImage(*item->image);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(picture->starts_with("data:image/svg+xml;base64,"));
}

TEST_F(TokenDevnet, DiscoveryThroughTheIndexer) {
  // The address in lower-case and the extra trailing slash on the base address must both be
  // tolerated; the result reports the address in checksum form.
  auto assets = discoverIndexedAssets(lower(HOLDER), devnet->indexerUrl() + "/");
  EXPECT_EQ(assets.address, protocol::toChecksumAddress(HOLDER));
  std::vector<std::string> erc20;
  for (const auto& entry : assets.erc20) erc20.push_back(entry["contract"]);
  // Sorting makes the comparison independent of the order in which the indexer lists contracts.
  // The expected list below has to be in sorted order itself.
  std::sort(erc20.begin(), erc20.end());
  EXPECT_EQ(erc20, (std::vector<std::string>{protocol::toChecksumAddress(TDT),
                                             protocol::toChecksumAddress(DUSD)}));
  ASSERT_EQ(assets.erc721.size(), 1u);
  EXPECT_EQ(assets.erc721[0]["contract"], protocol::toChecksumAddress(TDC));
  // The expected id is read from the contract, so the indexer's view is checked against the chain
  // and not against a fixed number.
  EXPECT_EQ(assets.erc721[0]["tokenIds"],
            Json::array({readErc721OwnedTokenIds(TDC, HOLDER, chain())[0]}));
  ASSERT_EQ(assets.erc1155.size(), 1u);
  EXPECT_EQ(assets.erc1155[0]["contract"], protocol::toChecksumAddress(TDI));
  EXPECT_FALSE(assets.indexedAt.is_null());

  // Comes last because indexer requests fail from here on. The failure must reach the caller as an
  // error and not as an empty list, which would look like an account without assets.
  devnet->admin("devnet_failService", Json::array({"indexer", 5000}));
  try {
    discoverIndexedAssets(HOLDER, devnet->indexerUrl());
    ADD_FAILURE() << "a failing indexer is an error";
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "Indexer answered HTTP 503");
  }
}

TEST_F(TokenDevnet, BridgeCommands) {
  bridge::CommandRegistry registry;
  registerTokenCommands(registry);
  Json at = {{"chainId", protocol::TALOXEN_DEVNET_CHAIN_ID}, {"rpcUrl", devnet->rpcUrl()}};
  // Copies the common chain arguments and then merges the extra ones over them, so no call can
  // leave its arguments behind for the next.
  auto with = [&](Json extra) {
    Json args = at;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(registry.invoke("read_erc20_metadata", with({{"token", DUSD}}))["decimals"], 6);
  // The list mixes a bare address with a record. The record keeps its own symbol in the answer,
  // and the address without code yields an error on its row and does not fail the command.
  Json balances =
      registry.invoke("read_erc20_balances",
                      with({{"tokens", Json::array({TDT, {{"address", NO_CODE}, {"symbol", "X"}}})},
                            {"owner", HOLDER}}));
  EXPECT_EQ(balances[0]["balance"], "100000000000000000000");
  EXPECT_EQ(balances[1]["symbol"], "X");
  EXPECT_TRUE(balances[1].contains("error"));
  EXPECT_EQ(registry.invoke("read_erc20_allowance",
                            with({{"token", TDT}, {"owner", HOLDER}, {"spender", OTHER}})),
            "0");
  // Encoding and decoding need neither a chain nor a node address, so these calls do not use the
  // common arguments. Amounts cross the bridge as decimal text in both directions.
  std::string data =
      registry.invoke("encode_erc20_transfer", {{"to", OTHER}, {"amount", "1000000"}});
  EXPECT_EQ(data, encodeErc20Transfer(OTHER, 1000000));
  EXPECT_EQ(registry.invoke("decode_erc20_transfer", {{"data", data}})["amount"], "1000000");
  // One extra byte makes the call data unrecognisable, and that is reported as null and not as an
  // error, as is an unknown collectible standard just below.
  EXPECT_TRUE(registry.invoke("decode_erc20_transfer", {{"data", data + "00"}}).is_null());
  EXPECT_EQ(registry.invoke("detect_nft_standard", with({{"contract", TDT}})), nullptr);
  EXPECT_EQ(registry.invoke("read_nft_collection", with({{"contract", TDI}}))["name"],
            "Taloxen Devnet Items");
  // Without token ids the command lists the ERC-721 items by itself. The ERC-1155 call after it
  // names its candidates, and of the three ids the two that the holder owns come back.
  Json owned = registry.invoke(
      "read_owned_nfts", with({{"contract", TDC}, {"standard", "erc721"}, {"owner", HOLDER}}));
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0]["amount"], "1");
  Json items =
      registry.invoke("read_owned_nfts", with({{"contract", TDI},
                                               {"standard", "erc1155"},
                                               {"owner", HOLDER},
                                               {"tokenIds", Json::array({"1", "2", "3"})}}));
  EXPECT_EQ(items.size(), 2u);
  Json uri = registry.invoke("read_token_uri",
                             with({{"contract", TDI}, {"standard", "erc1155"}, {"tokenId", "2"}}));
  // The link from the previous command is passed on unchanged. It points to the devnet's explorer,
  // so this step also depends on the environment set in SetUp.
  EXPECT_EQ(registry.invoke("read_nft_metadata", {{"uri", uri}})["name"], "Devnet Key");
  EXPECT_EQ(registry
                .invoke("discover_indexed_assets",
                        {{"address", HOLDER}, {"indexerUrl", devnet->indexerUrl()}})["erc721"]
                .size(),
            1u);
  Json known = registry.invoke("known_assets", {{"chainId", protocol::TALOXEN_TESTNET_CHAIN_ID}});
  EXPECT_EQ(lower(known["tokens"][0]["address"]), "0x411f287585f9aeacfa1a03a229662e89b2e5b6f1");
  EXPECT_EQ(known["collections"][0]["standard"], "erc721");
  EXPECT_TRUE(
      registry.invoke("known_assets", {{"chainId", protocol::TALOXEN_DEVNET_CHAIN_ID}})["tokens"]
          .empty());
  // Missing arguments raise ArgumentError, a different type from the UserError used for bad values
  // or failed reads, and this happens for chain commands as well as for pure encoding.
  EXPECT_THROW(registry.invoke("read_erc20_metadata", Json::object()), bridge::ArgumentError);
  EXPECT_THROW(registry.invoke("encode_erc20_transfer", {{"to", OTHER}}), bridge::ArgumentError);
}

}  // namespace
}  // namespace taloxen::chain

namespace taloxen::chain {
namespace {

// Any contract can mint an absurd balance to anyone: list rows abbreviate it
// instead of running out of the row, and never round it up.
TEST(TokenBalanceText, LargeBalancesAreAbbreviated) {
  // The amount is text because several rows are larger than any built-in integer type can hold.
  struct Row {
    std::string amount;
    unsigned decimals;
    std::string text;
  } rows[] = {
      {"0", 18, "0"},
      {"1500000000000000000", 18, "1.5"},
      {"123456789012", 0, "123456789012"},  // twelve whole digits stay
      {"1234567890123", 0, "1.23e+12"},     // thirteen do not
      {"1999999999999", 0, "1.99e+12"},     // cut, not rounded up
      {"1000000000000", 0, "1e+12"},
      {"1050000000000", 0, "1.05e+12"},
      {"1234567890123456789", 6, "1.23e+12"},  // decimals first
      {std::string(78, '9'), 0, "9.99e+77"},
      {"1" + std::string(77, '0'), 18, "1e+59"},
  };
  for (const auto& row : rows) {
    // Decimals are applied before whole digits are counted: 1234567890123456789 with 6 decimals is
    // 1234567890123.456789, thirteen whole digits, so it becomes 1.23e+12. The mantissa keeps at
    // most two decimals, cut and without trailing zeros, so 78 nines give 9.99e+77, and 10^77 with
    // 18 decimals gives 1e+59.
    EXPECT_EQ(formatTokenBalance(protocol::BigInt(row.amount), row.decimals), row.text)
        << row.amount << " / " << row.decimals;
  }
}

}  // namespace
}  // namespace taloxen::chain
