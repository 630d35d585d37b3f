// The WalletConnect relay's mailboxes against a clock the test moves: TTLs,
// the bounds on what peers can make it keep, and its answers to frames
// (the SDK conversation itself is proven in tests/walletconnect).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devnet/wc_relay.h"

namespace taloxen::devnet {
namespace {

using common::Json;

// Runs a hub without a network or real time. `call` feeds in a frame, whatever the hub sends lands
// in `frames_` under the connection's id, and time passes only when a test changes `nowMs_`.
// `hub()` must come before `connect()`.
class RelayHubTest : public ::testing::Test {
 protected:
  RelayHub& hub(RelayLimits limits = {}) {
    // The clock reads `nowMs_` on each call, so a test can move time after the hub is built.
    hub_ = std::make_unique<RelayHub>(limits, [this] { return nowMs_; });
    return *hub_;
  }
  std::uint64_t connect(const std::string& client) {
    // The callback needs the connection id, but that is known only once `connect` returns. It
    // therefore reads the id through a heap cell filled in afterwards, which `owned_` keeps alive
    // at a fixed address.
    std::uint64_t* slot = new std::uint64_t(0);
    owned_.emplace_back(slot);
    std::uint64_t id = hub_->connect(
        client, [this, slot](std::string frame) { frames_[*slot].push_back(Json::parse(frame)); });
    *slot = id;
    return id;
  }
  Json call(std::uint64_t connection, const std::string& method, Json params) {
    Json request = {{"id", ++nextId_}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    hub_->handleFrame(connection, request.dump());
    // The hub answers within `handleFrame`, so the reply is already recorded. Frames with a
    // `method` are the hub's own requests, whose ids could coincide with ours; with no reply the
    // result is JSON null.
    for (const auto& f : frames_[connection]) {
      if (f.contains("id") && f["id"] == nextId_ && !f.contains("method")) return f;
    }
    return nullptr;
  }
  // Collects everything delivered since the frames were last cleared, acknowledged or not, so the
  // counts only grow.
  std::vector<Json> deliveries(std::uint64_t connection) {
    std::vector<Json> out;
    for (const auto& f : frames_[connection]) {
      if (f.value("method", "") == "irn_subscription") out.push_back(f);
    }
    return out;
  }
  Json publish(std::uint64_t connection, const std::string& topic, const std::string& message,
               int ttl = 300) {
    return call(connection, "irn_publish", {{"topic", topic}, {"message", message}, {"ttl", ttl}});
  }

  std::int64_t nowMs_ = 1'700'000'000'000;
  std::unique_ptr<RelayHub> hub_;
  std::vector<std::unique_ptr<std::uint64_t>> owned_;
  std::map<std::uint64_t, std::vector<Json>> frames_;
  int nextId_ = 0;
};

TEST_F(RelayHubTest, KeepsAMessageForItsTtlOnly) {
  struct Case {
    std::int64_t waitedMs;
    std::size_t delivered;
  };
  // A TTL of 10 seconds ends exactly at 10,000 ms: one millisecond earlier the message is still
  // delivered, at the limit it is not.
  for (Case c : {Case{9'999, 1}, Case{10'000, 0}, Case{60'000, 0}}) {
    SCOPED_TRACE(c.waitedMs);
    // Each case builds a new hub, which may hand out the same connection ids again.
    frames_.clear();
    auto& h = hub();
    auto publisher = connect("did:key:publisher");
    EXPECT_EQ(publish(publisher, "t1", "hello", 10)["result"], true);
    EXPECT_EQ(h.stats().messages, 1u);
    nowMs_ += c.waitedMs;
    auto reader = connect("did:key:reader");
    call(reader, "irn_subscribe", {{"topic", "t1"}});
    EXPECT_EQ(deliveries(reader).size(), c.delivered);
    // The reader never acknowledges, so a delivered message is still held: the count after
    // sweeping is 1 in the first case and 0 in the others.
    h.sweep();
    EXPECT_EQ(h.stats().messages, c.delivered);
  }
}

TEST_F(RelayHubTest, ExpiredMessagesMakeRoomAndEmptyTopicsAreForgotten) {
  RelayLimits limits;
  limits.maxTotalMessages = 3;
  auto& h = hub(limits);
  auto c = connect("did:key:a");
  for (const char* t : {"t1", "t2", "t3"}) EXPECT_EQ(publish(c, t, "m", 5)["result"], true);
  Json full = publish(c, "t4", "m", 5);
  EXPECT_EQ(full["error"]["code"], kRelayCapacity);
  // The refused publish must not leave an empty "t4" behind.
  EXPECT_EQ(h.stats().topics, 3u);

  // Exactly the 5 second TTL, so all three messages have expired.
  nowMs_ += 5'000;
  h.sweep();
  EXPECT_EQ(h.stats().messages, 0u);
  EXPECT_EQ(h.stats().bytes, 0u);
  EXPECT_EQ(h.stats().topics, 0u);
  EXPECT_EQ(publish(c, "t4", "m", 5)["result"], true);
}

TEST_F(RelayHubTest, BoundsWhatOnePeerCanMakeItKeep) {
  RelayLimits limits;
  limits.maxSubscriptionsPerConnection = 2;
  limits.maxTotalBytes = 10;
  limits.maxMessageBytes = 8;
  limits.maxTtlSeconds = 100;
  hub(limits);
  auto c = connect("did:key:a");
  struct Case {
    const char* name;
    std::string method;
    Json params;
    int code;
  };
  // The message has 9 bytes against a cap of 8, and the TTLs lie just outside 1 to 100. The last
  // one is the largest 64-bit unsigned value, which would wrap if converted to a signed type or to
  // milliseconds before the check.
  std::vector<Case> cases = {
      {"third topic", "irn_batchSubscribe", {{"topics", {"a", "b", "c"}}}, kRelayCapacity},
      {"message over the size cap",
       "irn_publish",
       {{"topic", "t"}, {"message", "123456789"}, {"ttl", 10}},
       kRelayInvalidParams},
      {"ttl over the cap",
       "irn_publish",
       {{"topic", "t"}, {"message", "1"}, {"ttl", 101}},
       kRelayInvalidParams},
      {"ttl of zero",
       "irn_publish",
       {{"topic", "t"}, {"message", "1"}, {"ttl", 0}},
       kRelayInvalidParams},
      {"huge ttl",
       "irn_publish",
       {{"topic", "t"}, {"message", "1"}, {"ttl", 18446744073709551615ULL}},
       kRelayInvalidParams},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.name);
    EXPECT_EQ(call(c, c2.method, c2.params)["error"]["code"], c2.code);
  }
  EXPECT_EQ(call(c, "irn_batchSubscribe", {{"topics", {"a", "b"}}})["result"].size(), 2u);
  EXPECT_EQ(publish(c, "t", "12345678", 10)["result"], true);
  // 8 of 10 bytes held: a 3-byte message does not fit, a 2-byte one does.
  EXPECT_EQ(publish(c, "u", "123", 10)["error"]["code"], kRelayCapacity);
  // This fills the hub to exactly 10 bytes, so it also shows that no refused message above was
  // kept: a single leftover byte would make it fail.
  EXPECT_EQ(publish(c, "u", "12", 10)["result"], true);
}

TEST_F(RelayHubTest, ADeliveryLostWithItsConnectionGoesToTheClientsOtherConnection) {
  hub();
  auto publisher = connect("did:key:p");
  auto first = connect("did:key:r");
  auto second = connect("did:key:r");
  call(first, "irn_subscribe", {{"topic", "t"}});
  call(second, "irn_subscribe", {{"topic", "t"}});
  publish(publisher, "t", "m");
  // One delivery per client, not per connection.
  EXPECT_EQ(deliveries(first).size() + deliveries(second).size(), 1u);
  // The test does not assume which connection the hub picks; it looks for the one that got the
  // delivery.
  auto holder = deliveries(first).empty() ? second : first;
  auto other = holder == first ? second : first;
  // The holder goes away without acknowledging, so the message is still owed to the client.
  hub_->disconnect(holder);
  ASSERT_EQ(deliveries(other).size(), 1u);
  // An acknowledgement is a result frame that repeats the id of the delivery; it is what lets the
  // hub discard the message.
  Json ack = {{"id", deliveries(other)[0]["id"]}, {"jsonrpc", "2.0"}, {"result", true}};
  hub_->handleFrame(other, ack.dump());
  EXPECT_EQ(hub_->stats().messages, 0u);
  // Acknowledged: the same text again is not delivered again.
  publish(publisher, "t", "m");
  EXPECT_EQ(deliveries(other).size(), 1u);
}

}  // namespace
}  // namespace taloxen::devnet
