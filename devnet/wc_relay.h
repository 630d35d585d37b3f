#pragma once
// A WalletConnect v2 relay stand-in for the devnet: the relay JSON-RPC the
// WalletConnect clients speak over WebSocket (irn_subscribe, irn_publish,
// irn_subscription deliveries and their acknowledgements, the batch forms,
// and the wc_proposeSession / wc_approveSession publish shortcuts), with a
// mailbox per topic that keeps undelivered messages for their TTL.
//
// RelayHub is the protocol and the mailboxes, free of any network code: the
// server feeds it text frames and it answers through each connection's sink.
// RelayServer is the WebSocket listener (Boost.Beast) on 127.0.0.1. Both run
// on the server's one I/O thread; RelayHub itself takes no locks.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/common/json.h"

namespace taloxen::devnet {

// Every bound on what a peer can make the relay keep.
struct RelayLimits {
  std::size_t maxFrameBytes = 1024 * 1024;           // one WebSocket message
  std::size_t maxMessageBytes = 256 * 1024;          // one published message text
  std::size_t maxMessagesPerTopic = 128;             // undelivered messages of one topic
  std::size_t maxTotalMessages = 20000;              // undelivered messages of all topics
  std::size_t maxTotalBytes = 64 * 1024 * 1024;      // their texts together
  std::size_t maxSeenPerTopic = 1024;                // delivered message ids kept to refuse repeats
  std::size_t maxSubscriptionsPerConnection = 1000;  // topics one connection listens to
  std::size_t maxBatch = 500;                        // entries of one batch request
  std::size_t maxConnections = 512;                  // open WebSocket connections
  std::size_t maxQueuedBytesPerConnection = 16 * 1024 * 1024;  // unsent frames to one peer
  std::int64_t maxTtlSeconds = 30 * 24 * 3600;
  std::size_t maxTopicLength = 256;
};

// JSON-RPC error codes of the relay's refusals.
inline constexpr int kRelayParseError = -32700;
inline constexpr int kRelayInvalidRequest = -32600;
inline constexpr int kRelayMethodNotFound = -32601;
inline constexpr int kRelayInvalidParams = -32602;
inline constexpr int kRelayCapacity = -32000;  // a mailbox or the relay is full

class RelayHub {
 public:
  // Receives one text frame for the connection's peer.
  using Sink = std::function<void(std::string frame)>;
  using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch

  explicit RelayHub(RelayLimits limits = {}, Clock nowMs = nullptr);

  const RelayLimits& limits() const { return limits_; }

  // A peer connected. clientId names the peer across reconnections (the
  // verified issuer of its auth token); messages a client published are never
  // delivered back to it, and a message it acknowledged is not sent again.
  std::uint64_t connect(std::string clientId, Sink sink);
  void disconnect(std::uint64_t connection);

  // One text frame from the peer: a request (answered through the sink,
  // deliveries may follow) or the peer's answer to a delivery. Never throws.
  void handleFrame(std::uint64_t connection, std::string_view frame);

  // Drops messages whose TTL has passed.
  void sweep();

  struct Stats {
    std::size_t connections = 0, topics = 0, messages = 0, bytes = 0;
  };
  Stats stats() const;

 private:
  struct Message {
    std::string id;  // sha256 of the text: the same text twice is one message
    std::string topic;
    std::string text;
    std::string attestation;
    std::int64_t publishedAt = 0;
    std::int64_t expiresAt = 0;
    std::int64_t tag = 0;
    std::string publisher;         // client id
    std::set<std::string> sentTo;  // client ids holding a delivery not yet acknowledged
  };
  struct Topic {
    std::deque<Message> pending;               // undelivered, oldest first
    std::map<std::string, std::int64_t> seen;  // delivered ids -> expiry
    std::set<std::uint64_t> subscribers;       // connections
  };
  struct Connection {
    std::string clientId;
    Sink sink;
    std::set<std::string> topics;
  };
  struct Delivery {
    std::uint64_t connection;
    std::string topic;
    std::string messageId;
  };

  common::Json dispatch(std::uint64_t connection, const std::string& method,
                        const common::Json& params);
  common::Json subscribe(std::uint64_t connection, const common::Json& topics, bool batch);
  common::Json unsubscribe(std::uint64_t connection, const common::Json& entries);
  common::Json publish(std::uint64_t connection, const common::Json& params,
                       const std::string& topicKey, const std::string& messageKey);
  common::Json fetchMessages(std::uint64_t connection, const common::Json& params);
  void store(std::uint64_t connection, const std::string& topic, const std::string& text,
             const common::Json& params);
  void acknowledge(std::uint64_t connection, const common::Json& id);
  void deliverPending(std::uint64_t connection, const std::string& topic);
  void deliver(std::uint64_t connection, Message& message);
  void prune(const std::string& topic);
  void send(std::uint64_t connection, const common::Json& frame);
  std::string subscriptionId(const std::string& clientId, const std::string& topic) const;
  std::string requireTopic(const common::Json& value) const;
  std::int64_t now() const;

  RelayLimits limits_;
  Clock clock_;
  std::map<std::uint64_t, Connection> connections_;
  std::map<std::string, Topic> topics_;
  std::map<std::uint64_t, Delivery> deliveries_;  // our irn_subscription id -> delivery
  std::uint64_t nextConnection_ = 1;
  std::uint64_t nextDeliveryId_;
  std::size_t totalMessages_ = 0, totalBytes_ = 0;
};

// The client id carried by a relay auth token (a compact JWS signed with
// Ed25519 whose issuer is a did:key of that Ed25519 key): the issuer when the
// signature verifies, the token names an expiry (`exp`) that has not passed,
// and its audience (`aud`) is this relay: a ws:// or wss:// URL of a loopback
// host, on `relayPort` when it names a port. Throws std::runtime_error with
// the reason otherwise.
std::string verifyRelayAuthToken(std::string_view token, std::int64_t nowSeconds, int relayPort);

// The WebSocket listener. Accepts connections on 127.0.0.1 whose upgrade
// request carries a non-empty projectId and a valid auth token.
class RelayServer {
 public:
  // Binds at once (port 0: any free port); serving starts with start().
  // While `unavailable` answers true the relay is down: open connections are
  // dropped and new ones refused with HTTP 503 (an injected fault).
  RelayServer(int port, RelayLimits limits, std::function<void(const std::string&)> log,
              std::function<bool()> unavailable = nullptr);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  int port() const;
  void start();
  void stop();

  struct Impl;  // defined beside the connection code

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace taloxen::devnet
