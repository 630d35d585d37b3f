// The relay's protocol and mailboxes (see wc_relay.h).
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/crypto/sha256.h"
#include "devnet/wc_relay.h"

namespace taloxen::devnet {

using common::Json;

namespace {

// A request the relay refuses: answered as a JSON-RPC error, the connection stays.
struct Refusal : std::runtime_error {
  // The code travels with the message so that handleFrame can build the error answer from the
  // exception alone; other exceptions caught there are answered as kRelayInvalidParams.
  int code;
  Refusal(int c, const std::string& message) : std::runtime_error(message), code(c) {}
};

// The common refusal, for a badly formed parameter. Limits that depend on how much is already held
// throw Refusal directly with kRelayCapacity.
[[noreturn]] void refuse(const std::string& message) {
  throw Refusal(kRelayInvalidParams, message);
}

std::string sha256Hex(std::string_view text) {
  auto digest = crypto::sha256(common::asBytes(text));
  return common::toHex(digest);
}

Json errorFrame(const Json& id, int code, const std::string& message) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}};
}

// Yields a shared null value for a missing key, so callers test the type once and need no separate
// presence check. The reference points into params, which must outlive its use. Params that are
// not an object are refused here, which covers requests sent without any.
const Json& member(const Json& params, const char* key) {
  static const Json absent;
  if (!params.is_object()) refuse("params must be an object");
  auto it = params.find(key);
  return it == params.end() ? absent : *it;
}

// Returns a reference into params after checking type and size. The size check comes before any
// entry is looked at, so an oversized batch is refused whole, with the capacity code instead of
// the invalid-params one.
const Json& requireArray(const Json& params, const char* key, std::size_t maxBatch) {
  const Json& value = member(params, key);
  if (!value.is_array()) refuse(std::string(key) + " must be an array");
  if (value.size() > maxBatch) {
    throw Refusal(kRelayCapacity,
                  std::string(key) + " holds more than " + std::to_string(maxBatch) + " entries");
  }
  return value;
}

std::string requireText(const Json& params, const char* key) {
  const Json& value = member(params, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
    refuse(std::string(key) + " must be a non-empty string");
  }
  return value.get<std::string>();
}

std::int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A clock passed in replaces the system clock for message times, expiry and the first delivery id.
// At 1,700,000,000,000 ms the first id is 1,700,000,000,000,000, well under 2^53 (about
// 9,007,000,000,000,000), and each delivery then adds one.
RelayHub::RelayHub(RelayLimits limits, Clock nowMs)
    : limits_(limits), clock_(nowMs ? std::move(nowMs) : Clock(systemNowMs)) {
  // Delivery ids are time-based like the clients' own ids and stay below
  // 2^53, so a JavaScript peer echoes them back exactly in its acknowledgement.
  nextDeliveryId_ = static_cast<std::uint64_t>(now()) * 1000ULL;
}

std::int64_t RelayHub::now() const {
  return clock_();
}

// Connection numbers start at 1, count up and are not reused, so a late call naming a closed
// connection finds nothing instead of reaching a newer peer.
std::uint64_t RelayHub::connect(std::string clientId, Sink sink) {
  std::uint64_t id = nextConnection_++;
  connections_[id] = Connection{std::move(clientId), std::move(sink), {}};
  return id;
}

// Takes the connection out of its topics and out of connections_ before anything is sent again, so
// the redelivery below cannot pick the connection that is closing. Unknown connections are
// ignored, which makes a second call harmless.
void RelayHub::disconnect(std::uint64_t connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  std::string clientId = it->second.clientId;
  std::set<std::string> touched;
  for (const auto& topic : it->second.topics) {
    auto t = topics_.find(topic);
    if (t != topics_.end()) t->second.subscribers.erase(connection);
  }
  connections_.erase(it);
  // Deliveries the peer never acknowledged go out again, to another
  // connection of the same client now or on its next subscription.
  for (auto d = deliveries_.begin(); d != deliveries_.end();) {
    if (d->second.connection != connection) {
      ++d;
      continue;
    }
    auto t = topics_.find(d->second.topic);
    if (t != topics_.end()) {
      // Removing the client from sentTo is what frees the message for redelivery: deliver() skips
      // clients listed there. Only messages whose delivery went to this connection are released;
      // those held by the client's other connections stay marked.
      for (auto& m : t->second.pending) {
        if (m.id == d->second.messageId) m.sentTo.erase(clientId);
      }
      touched.insert(d->second.topic);
    }
    d = deliveries_.erase(d);
  }
  for (const auto& topic : touched) {
    auto t = topics_.find(topic);
    if (t == topics_.end()) continue;
    // The loop runs over a copy of the subscriber set, so a change to the set while frames go out
    // cannot invalidate the iteration. deliver() passes over subscribers that already hold the
    // message, so only the released ones move.
    for (auto subscriber : std::set<std::uint64_t>(t->second.subscribers)) {
      deliverPending(subscriber, topic);
    }
  }
}

void RelayHub::send(std::uint64_t connection, const Json& frame) {
  auto it = connections_.find(connection);
  if (it != connections_.end() && it->second.sink) it->second.sink(common::jsonStringify(frame));
}

// Checks run from cheap to costly: size before parsing, then shape, then id, then method. Until a
// valid id has been read, errors carry a null id. A frame without a method but with a result or
// error is an acknowledgement and gets no answer.
void RelayHub::handleFrame(std::uint64_t connection, std::string_view frame) {
  if (!connections_.count(connection)) return;
  if (frame.size() > limits_.maxFrameBytes) {
    send(connection, errorFrame(nullptr, kRelayInvalidRequest, "frame too large"));
    return;
  }
  Json body = common::parseOutsideJsonOrDiscarded(frame);
  if (body.is_discarded()) {
    send(connection, errorFrame(nullptr, kRelayParseError, "parse error"));
    return;
  }
  if (!body.is_object()) {
    send(connection, errorFrame(nullptr, kRelayInvalidRequest, "a request must be an object"));
    return;
  }
  // A missing id is treated as null and the request is still carried out and answered with a null
  // id. Fractions, booleans, arrays and objects are refused.
  Json id = body.contains("id") ? body["id"] : Json();
  if (!id.is_null() && !id.is_number_integer() && !id.is_number_unsigned() && !id.is_string()) {
    send(connection, errorFrame(nullptr, kRelayInvalidRequest, "id must be a number or string"));
    return;
  }
  auto method = body.find("method");
  if (method == body.end()) {
    // The peer's answer to one of our deliveries.
    if (body.contains("result") || body.contains("error")) {
      // An error from the peer counts the same as a result: either one ends the delivery and the
      // message is not sent again.
      acknowledge(connection, id);
    } else {
      send(connection, errorFrame(id, kRelayInvalidRequest, "method missing"));
    }
    return;
  }
  if (!method->is_string()) {
    send(connection, errorFrame(id, kRelayInvalidRequest, "method must be a string"));
    return;
  }
  std::string name = method->get<std::string>();
  Json params = body.contains("params") ? body["params"] : Json();
  try {
    Json result = dispatch(connection, name, params);
    send(connection, {{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
    // Messages waiting on topics just subscribed follow the answer.
    if (name == "irn_subscribe") {
      // Plain indexing is enough here and in the branches below, because dispatch has already
      // refused params without a valid topic. Messages that were pushed to this client earlier and
      // await acknowledgement are skipped by deliver().
      deliverPending(connection, params["topic"].get<std::string>());
    } else if (name == "irn_batchSubscribe") {
      for (const auto& topic : params["topics"])
        deliverPending(connection, topic.get<std::string>());
    } else if (name == "wc_proposeSession") {
      deliverPending(connection, params["pairingTopic"].get<std::string>());
    } else if (name == "wc_approveSession") {
      deliverPending(connection, params["sessionTopic"].get<std::string>());
    }
  } catch (const Refusal& e) {
    send(connection, errorFrame(id, e.code, e.what()));
  } catch (const std::exception& e) {
    send(connection, errorFrame(id, kRelayInvalidParams, e.what()));
  }
}

// Runs one method and returns its result; a refusal leaves as an exception that handleFrame turns
// into an error answer. The single forms of subscribe and unsubscribe are wrapped in a one-entry
// array, so they share their code with the batch forms.
Json RelayHub::dispatch(std::uint64_t connection, const std::string& method, const Json& params) {
  if (method == "irn_subscribe") {
    return subscribe(connection, Json::array({member(params, "topic")}), false);
  }
  if (method == "irn_batchSubscribe") {
    return subscribe(connection, requireArray(params, "topics", limits_.maxBatch), true);
  }
  if (method == "irn_unsubscribe") return unsubscribe(connection, Json::array({params}));
  if (method == "irn_batchUnsubscribe") {
    return unsubscribe(connection, requireArray(params, "subscriptions", limits_.maxBatch));
  }
  if (method == "irn_publish") return publish(connection, params, "topic", "message");
  if (method == "irn_batchPublish") {
    const Json& messages = requireArray(params, "messages", limits_.maxBatch);
    // Entries are published in order. A refusal ends the loop and the request is answered with an
    // error, while the entries before it stay stored.
    for (const auto& m : messages) publish(connection, m, "topic", "message");
    return true;
  }
  if (method == "irn_batchFetchMessages") return fetchMessages(connection, params);
  if (method == "wc_proposeSession") {
    // The dapp's proposal, published on the pairing topic; the dapp made that
    // topic without subscribing and is subscribed to it here.
    Json topic = Json::array({member(params, "pairingTopic")});
    // The topic and the proposal text are checked before subscribing, so a request lacking either
    // one leaves no subscription behind.
    requireTopic(topic[0]);
    requireText(params, "sessionProposal");
    subscribe(connection, topic, false);
    return publish(connection, params, "pairingTopic", "sessionProposal");
  }
  if (method == "wc_approveSession") {
    // The wallet's answer to the proposal on the pairing topic and the
    // settlement on the new session topic, accepted together or not at all.
    std::string pairingTopic = requireTopic(member(params, "pairingTopic"));
    std::string sessionTopic = requireTopic(member(params, "sessionTopic"));
    std::string response = requireText(params, "sessionProposalResponse");
    std::string settlement = requireText(params, "sessionSettlementRequest");
    // The two texts share the limit of a single message: with the default of 262,144 bytes,
    // 200,000 and 70,000 together are refused although each would fit alone.
    if (response.size() + settlement.size() > limits_.maxMessageBytes) refuse("message too large");
    // Expired messages are dropped first, so they do not count against the limits checked next.
    prune(pairingTopic);
    prune(sessionTopic);
    // When both names are the same topic, that mailbox must take two messages. With the default
    // limit of 128, a mailbox holding 127 then refuses (127 + 2 = 129), while with two different
    // topics it accepts (127 + 1 = 128).
    std::size_t perTopic = pairingTopic == sessionTopic ? 2 : 1;
    for (const auto& t : {pairingTopic, sessionTopic}) {
      auto it = topics_.find(t);
      if (it != topics_.end() &&
          it->second.pending.size() + perTopic > limits_.maxMessagesPerTopic) {
        throw Refusal(kRelayCapacity, "the mailbox of this topic is full");
      }
    }
    if (totalMessages_ + 2 > limits_.maxTotalMessages ||
        totalBytes_ + response.size() + settlement.size() > limits_.maxTotalBytes) {
      throw Refusal(kRelayCapacity, "the relay is full");
    }
    // The wallet made the session topic without subscribing: it is
    // subscribed here, before anything is published on it.
    subscribe(connection, Json::array({sessionTopic}), false);
    // store() checks no capacity, which is why room for both messages was established above. Both
    // calls read the ttl from the same params, so a ttl the second would refuse already stops the
    // first.
    store(connection, pairingTopic, response, params);
    store(connection, sessionTopic, settlement, params);
    return true;
  }
  throw Refusal(kRelayMethodNotFound, "method not found: " + method.substr(0, 64));
}

// Accepts 1 to maxTopicLength characters from 0x21 to 0x7e, so spaces, control characters and all
// non-ASCII bytes are refused. The unsigned loop variable matters: as a signed char, a byte such
// as 0xc3 would be negative and be caught by the wrong bound.
std::string RelayHub::requireTopic(const Json& value) const {
  if (!value.is_string()) refuse("topic must be a string");
  const auto& topic = value.get_ref<const std::string&>();
  if (topic.empty() || topic.size() > limits_.maxTopicLength) refuse("topic length out of range");
  for (unsigned char c : topic) {
    if (c <= 0x20 || c >= 0x7f) refuse("topic must be printable ASCII");
  }
  return topic;
}

// Derived from topic and client id alone, so a client that reconnects and subscribes again gets
// the same id, and deliver() can recompute it without storing it.
std::string RelayHub::subscriptionId(const std::string& clientId, const std::string& topic) const {
  return sha256Hex(topic + clientId);
}

// Works in two passes: every topic is validated and the limit checked before the first change, so
// a refused batch subscribes to nothing. With 998 topics held and three names, one of them already
// held, 998 + 2 = 1000 is accepted at the default limit.
Json RelayHub::subscribe(std::uint64_t connection, const Json& topics, bool batch) {
  auto& conn = connections_.at(connection);
  std::vector<std::string> names;
  for (const auto& t : topics) names.push_back(requireTopic(t));
  std::size_t added = 0;
  for (const auto& t : names) added += conn.topics.count(t) ? 0 : 1;
  if (conn.topics.size() + added > limits_.maxSubscriptionsPerConnection) {
    throw Refusal(kRelayCapacity, "too many subscriptions on this connection");
  }
  Json ids = Json::array();
  for (const auto& t : names) {
    conn.topics.insert(t);
    topics_[t].subscribers.insert(connection);
    ids.push_back(subscriptionId(conn.clientId, t));
  }
  // The single form answers with the bare id, so its callers must pass exactly one topic. The
  // batch form answers with ids in the order of the request, and with an empty array for an empty
  // request.
  return batch ? ids : ids[0];
}

// Names are all validated before any is removed. Leaving a topic that was not subscribed is not an
// error. The mailbox and its waiting messages stay; sweep() removes the topic once nothing is left
// in it.
Json RelayHub::unsubscribe(std::uint64_t connection, const Json& entries) {
  auto& conn = connections_.at(connection);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(requireTopic(member(e, "topic")));
  for (const auto& t : names) {
    conn.topics.erase(t);
    auto it = topics_.find(t);
    if (it != topics_.end()) it->second.subscribers.erase(connection);
  }
  return true;
}

// Checks everything that store() takes for granted: a valid topic, a text within the limit and
// room in the mailbox and the relay. The key names are parameters because wc_proposeSession
// carries the same two values under other names.
Json RelayHub::publish(std::uint64_t connection, const Json& params, const std::string& topicKey,
                       const std::string& messageKey) {
  std::string topic = requireTopic(member(params, topicKey.c_str()));
  std::string text = requireText(params, messageKey.c_str());
  if (text.size() > limits_.maxMessageBytes) refuse("message too large");
  prune(topic);
  auto it = topics_.find(topic);
  if (it != topics_.end() && it->second.pending.size() >= limits_.maxMessagesPerTopic) {
    // A full mailbox still accepts a text it already knows, since store() will add nothing for it.
    // A client retrying after a time-out therefore gets success instead of a capacity error. The
    // hash is computed here only when the mailbox is full.
    std::string id = sha256Hex(text);
    bool repeat = it->second.seen.count(id) ||
                  std::any_of(it->second.pending.begin(), it->second.pending.end(),
                              [&](const Message& m) { return m.id == id; });
    if (!repeat) throw Refusal(kRelayCapacity, "the mailbox of this topic is full");
  }
  if (totalMessages_ + 1 > limits_.maxTotalMessages ||
      totalBytes_ + text.size() > limits_.maxTotalBytes) {
    throw Refusal(kRelayCapacity, "the relay is full");
  }
  store(connection, topic, text, params);
  return true;
}

// Adds one message and pushes it to the current subscribers. Callers must have pruned the topic,
// or an expired id in `seen` would swallow a new publish of the same text, and must have checked
// the capacity. The params are read before the topic is touched, so a bad ttl stores nothing.
void RelayHub::store(std::uint64_t connection, const std::string& topic, const std::string& text,
                     const Json& params) {
  std::int64_t ttl = 300;
  const Json& ttlValue = member(params, "ttl");
  if (!ttlValue.is_null()) {
    if (!ttlValue.is_number_integer() && !ttlValue.is_number_unsigned()) {
      refuse("ttl must be a whole number of seconds");
    }
    // The bound is tested while the value is still unsigned, before it is converted to a signed
    // number. The configured maximum, 2,592,000 seconds by default, is applied after that.
    if (ttlValue.is_number_unsigned() && ttlValue.get<std::uint64_t>() > 1ULL << 40) {
      refuse("ttl out of range");
    }
    ttl = ttlValue.get<std::int64_t>();
    if (ttl <= 0 || ttl > limits_.maxTtlSeconds) refuse("ttl out of range");
  }
  std::int64_t tag = 0;
  const Json& tagValue = member(params, "tag");
  // Unlike the ttl, a tag of the wrong type is not refused but stored as 0, and an unsigned value
  // beyond the signed range is clamped to INT64_MAX.
  if (tagValue.is_number_integer() || tagValue.is_number_unsigned()) {
    tag = tagValue.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                              tagValue.get<std::uint64_t>(), INT64_MAX))
                                        : tagValue.get<std::int64_t>();
  }
  // Read leniently as well: a value that is not a string, or is longer than 8192 bytes, is stored
  // as empty and the publish still succeeds.
  const Json& attestation = member(params, "attestation");

  Topic& t = topics_[topic];
  // The id covers the text only, but pending and seen lists belong to one topic, so the same text
  // on two topics makes two messages.
  std::string id = sha256Hex(text);
  // A repeated publish (clients retry after a time-out) is the same message.
  if (t.seen.count(id)) return;
  for (const auto& m : t.pending) {
    if (m.id == id) return;
  }
  Message m;
  m.id = id;
  m.topic = topic;
  m.text = text;
  // No attestation service stands behind this relay: an empty attestation
  // tells the clients so, and they skip looking one up.
  m.attestation =
      attestation.is_string() && attestation.get_ref<const std::string&>().size() <= 8192
          ? attestation.get<std::string>()
          : "";
  m.publishedAt = now();
  // The ttl is in seconds and the clock in milliseconds: a ttl of 300 expires 300,000 ms after
  // publishing.
  m.expiresAt = m.publishedAt + ttl * 1000;
  m.tag = tag;
  m.publisher = connections_.at(connection).clientId;
  t.pending.push_back(std::move(m));
  ++totalMessages_;
  totalBytes_ += text.size();
  Message& stored = t.pending.back();
  // Pushed during the publish call itself, so subscribers are sent the message before the
  // publisher is sent its answer. Without subscribers it simply waits in pending until someone
  // subscribes or fetches.
  for (auto subscriber : std::set<std::uint64_t>(t.subscribers)) deliver(subscriber, stored);
}

void RelayHub::deliverPending(std::uint64_t connection, const std::string& topic) {
  prune(topic);
  auto t = topics_.find(topic);
  if (t == topics_.end() || !t->second.subscribers.count(connection)) return;
  for (auto& m : t->second.pending) deliver(connection, m);
}

// Sends a message at most once per client at a time: sentTo holds client ids, so of two
// connections of one client only the first reached gets it. The mark lasts until disconnect()
// lifts it. The delivery is recorded before sending, so the acknowledgement can be matched to it.
void RelayHub::deliver(std::uint64_t connection, Message& message) {
  auto c = connections_.find(connection);
  if (c == connections_.end()) return;
  const std::string& clientId = c->second.clientId;
  if (message.publisher == clientId || message.sentTo.count(clientId)) return;
  message.sentTo.insert(clientId);
  std::uint64_t deliveryId = nextDeliveryId_++;
  deliveries_[deliveryId] = Delivery{connection, message.topic, message.id};
  Json data = {{"topic", message.topic},
               {"message", message.text},
               {"publishedAt", message.publishedAt},
               {"attestation", message.attestation},
               {"tag", message.tag}};
  send(connection, {{"id", deliveryId},
                    {"jsonrpc", "2.0"},
                    {"method", "irn_subscription"},
                    {"params", {{"id", subscriptionId(clientId, message.topic)}, {"data", data}}}});
}

// Only the connection that was sent the delivery can acknowledge it; unknown, negative or
// non-integer ids are ignored. The first acknowledgement from any client ends the message for the
// whole topic, so a later one from another client finds no match in pending and changes nothing.
void RelayHub::acknowledge(std::uint64_t connection, const Json& id) {
  if (!id.is_number_unsigned() && !id.is_number_integer()) return;
  if (id.is_number_integer() && id.get<std::int64_t>() < 0) return;
  auto d = deliveries_.find(id.get<std::uint64_t>());
  if (d == deliveries_.end() || d->second.connection != connection) return;
  // Copied because erasing the entry destroys the original, and its topic and message id are still
  // needed below.
  Delivery delivery = d->second;
  deliveries_.erase(d);
  auto t = topics_.find(delivery.topic);
  if (t == topics_.end()) return;
  auto& pending = t->second.pending;
  for (auto m = pending.begin(); m != pending.end(); ++m) {
    if (m->id != delivery.messageId) continue;
    // Delivered: the text is dropped, the id is kept until the TTL so that a
    // repeated publish is not delivered twice.
    if (t->second.seen.size() >= limits_.maxSeenPerTopic) {
      // The id nearest its expiry makes way, as it has the least time left in which to refuse a
      // repeat.
      auto oldest =
          std::min_element(t->second.seen.begin(), t->second.seen.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      t->second.seen.erase(oldest);
    }
    t->second.seen[m->id] = m->expiresAt;
    --totalMessages_;
    // The counters must be lowered before the erase, which destroys the text whose size is
    // subtracted. The same order holds wherever a message leaves a mailbox.
    totalBytes_ -= m->text.size();
    pending.erase(m);
    break;
  }
}

// Takes messages out of the mailboxes and returns them, needing no acknowledgement. Messages
// already pushed but not yet acknowledged are included. The client's own messages are passed over
// and stay for others, and topics it is not subscribed to are skipped without an error.
Json RelayHub::fetchMessages(std::uint64_t connection, const Json& params) {
  const Json& topics = requireArray(params, "topics", limits_.maxBatch);
  std::vector<std::string> names;
  for (const auto& t : topics) names.push_back(requireTopic(t));
  const std::string clientId = connections_.at(connection).clientId;
  Json messages = Json::array();
  bool more = false;
  for (const auto& name : names) {
    prune(name);
    auto t = topics_.find(name);
    // A topic's mailbox is handed only to its subscribers: fetching consumes
    // messages, and nobody else may take them.
    if (t == topics_.end() || !t->second.subscribers.count(connection)) continue;
    auto& pending = t->second.pending;
    for (auto m = pending.begin(); m != pending.end();) {
      if (m->publisher == clientId) {
        ++m;
        continue;
      }
      if (messages.size() >= limits_.maxBatch) {
        // Reached only when another message for this client exists beyond the limit, so hasMore
        // stays false when exactly maxBatch messages were waiting. Later topics are still visited,
        // but add nothing more to the answer.
        more = true;
        break;
      }
      messages.push_back({{"topic", m->topic},
                          {"message", m->text},
                          {"publishedAt", m->publishedAt},
                          {"attestation", m->attestation},
                          {"tag", m->tag}});
      // Handed over in the answer: delivered.
      t->second.seen[m->id] = m->expiresAt;
      --totalMessages_;
      totalBytes_ -= m->text.size();
      m = pending.erase(m);
    }
  }
  return {{"messages", messages}, {"hasMore", more}};
}

// Drops the expired messages and remembered ids of one topic; an entry whose expiry equals the
// current time is already gone. The topic itself is kept even when empty, so sweep() can call this
// while holding an iterator to it.
void RelayHub::prune(const std::string& topic) {
  auto t = topics_.find(topic);
  if (t == topics_.end()) return;
  std::int64_t at = now();
  auto& pending = t->second.pending;
  for (auto m = pending.begin(); m != pending.end();) {
    if (m->expiresAt <= at) {
      --totalMessages_;
      totalBytes_ -= m->text.size();
      m = pending.erase(m);
    } else {
      ++m;
    }
  }
  std::erase_if(t->second.seen, [at](const auto& entry) { return entry.second <= at; });
}

void RelayHub::sweep() {
  for (auto t = topics_.begin(); t != topics_.end();) {
    // Pruning comes first so that the emptiness test sees what is really left. A topic with a
    // subscriber stays even when it holds nothing, or its subscriptions would be lost.
    prune(t->first);
    if (t->second.pending.empty() && t->second.seen.empty() && t->second.subscribers.empty()) {
      t = topics_.erase(t);
    } else {
      ++t;
    }
  }
  // Deliveries of messages that expired are never acknowledged usefully.
  std::erase_if(deliveries_, [this](const auto& entry) {
    // An entry is dropped when its message is no longer pending, whether it expired, was fetched
    // or was acknowledged by another client. This runs after the topics were pruned, so it sees
    // the messages that expired in this sweep.
    auto t = topics_.find(entry.second.topic);
    if (t == topics_.end()) return true;
    return std::none_of(t->second.pending.begin(), t->second.pending.end(),
                        [&](const Message& m) { return m.id == entry.second.messageId; });
  });
}

RelayHub::Stats RelayHub::stats() const {
  return Stats{connections_.size(), topics_.size(), totalMessages_, totalBytes_};
}

// ---- auth tokens --------------------------------------------------------

namespace {

// Collects six bits per character and emits a byte whenever eight are present. For "TW", 19 and 22
// give 19 * 64 + 22 = 1238 with 12 bits; shifting right by 4 gives 77, the letter M, and the 4
// leftover bits are dropped. Old bits running off the top of `value` do no harm.
std::string base64UrlDecode(std::string_view text) {
  std::string out;
  int bits = 0;
  std::uint32_t value = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else if (c == '=')
      break;
    else
      throw std::runtime_error("auth token is not base64url");
    value = (value << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// Base58 (Bitcoin alphabet), as did:key writes keys after the "z" prefix.
std::string base58Decode(std::string_view text) {
  static const std::string_view alphabet =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // The work grows with the square of the length, since every character passes over all bytes so
  // far. A key with its two-byte prefix needs far fewer characters than this.
  if (text.size() > 128) throw std::runtime_error("did:key too long");
  std::vector<std::uint8_t> bytes;  // little-endian big number
  for (char c : text) {
    auto digit = alphabet.find(c);
    if (digit == std::string_view::npos) throw std::runtime_error("did:key is not base58");
    // Each character multiplies the number by 58 and adds its digit, carrying from the lowest byte
    // upwards. For "2g" the digits are 1 and 39: bytes becomes {1}, then 1 * 58 + 39 = 97, the
    // single byte 0x61.
    std::uint32_t carry = static_cast<std::uint32_t>(digit);
    for (auto& b : bytes) {
      carry += static_cast<std::uint32_t>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::string out;
  // Each leading "1" stands for one zero byte, which the number itself cannot show because leading
  // zeros vanish in it.
  for (char c : text) {
    if (c != '1') break;
    out.push_back('\0');
  }
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) out.push_back(static_cast<char>(*b));
  return out;
}

}  // namespace

namespace {

// Whether a token's audience is this relay: ws:// or wss://, a loopback host,
// and, when a port is named, ours.
bool isOwnAudience(std::string_view aud, int relayPort) {
  std::string_view rest;
  if (aud.rfind("ws://", 0) == 0) {
    rest = aud.substr(5);
  } else if (aud.rfind("wss://", 0) == 0) {
    rest = aud.substr(6);
  } else {
    return false;
  }
  // The authority ends at the first slash, question mark or hash; without one, it is all that
  // remains.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    // Split at the last colon only if no bracket follows it. In "[::1]" the last colon belongs to
    // the address, so the whole text is the host; in "[::1]:5555" it comes after the bracket and
    // the port is 5555.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
  return port.empty() || port == std::to_string(relayPort);
}

}  // namespace

// The verifying key comes from the token's own issuer, so a valid signature proves that the sender
// holds the key it names, and no list of known clients is consulted. Checks run in order of form,
// key, signature, then expiry and audience, and the first failure throws.
std::string verifyRelayAuthToken(std::string_view token, std::int64_t nowSeconds, int relayPort) {
  if (token.size() > 4096) throw std::runtime_error("auth token too long");
  auto first = token.find('.');
  // Without a first dot the search is skipped and `second` also becomes npos, so one test covers
  // both missing dots.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) throw std::runtime_error("auth token is not a JWT");
  Json header = common::parseOutsideJsonOrDiscarded(base64UrlDecode(token.substr(0, first)));
  Json payload = common::parseOutsideJsonOrDiscarded(
      base64UrlDecode(token.substr(first + 1, second - first - 1)));
  std::string signature = base64UrlDecode(token.substr(second + 1));
  if (!header.is_object() || header.value("alg", "") != "EdDSA") {
    throw std::runtime_error("auth token must be signed with EdDSA");
  }
  if (!payload.is_object() || !payload.contains("iss") || !payload["iss"].is_string()) {
    throw std::runtime_error("auth token has no issuer");
  }
  std::string issuer = payload["iss"].get<std::string>();
  const std::string prefix = "did:key:z";
  if (issuer.rfind(prefix, 0) != 0) throw std::runtime_error("auth token issuer is not a did:key");
  std::string key = base58Decode(std::string_view(issuer).substr(prefix.size()));
  // Multicodec 0xed 0x01: an Ed25519 public key follows.
  if (key.size() != 34 || static_cast<std::uint8_t>(key[0]) != 0xed ||
      static_cast<std::uint8_t>(key[1]) != 0x01) {
    throw std::runtime_error("auth token issuer is not an Ed25519 key");
  }
  if (signature.size() != 64) throw std::runtime_error("auth token signature has the wrong size");
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data() + 2), 32);
  if (!pkey) throw std::runtime_error("auth token key is unusable");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signature covers the encoded header and payload with the dot between them, exactly as
  // received, so the token's own bytes are verified and not the decoded JSON.
  std::string_view signedPart = token.substr(0, second);
  bool valid =
      ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size()) == 1;
  // Both objects are freed before the result is tested, so the throw below leaks nothing. Freeing
  // a null context is allowed, which covers a failed allocation.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!valid) throw std::runtime_error("auth token signature does not verify");
  // Both claims are required: a token without an expiry would be good
  // forever, and one made for another relay must not open this one.
  if (!payload.contains("exp") || !payload["exp"].is_number())
    throw std::runtime_error("auth token has no expiry");
  // An expiry equal to the current second still passes: exp 1000 is accepted at 1000 and refused
  // at 1001. Reading it as a double also admits fractional times.
  if (payload["exp"].get<double>() < static_cast<double>(nowSeconds))
    throw std::runtime_error("auth token has expired");
  if (!payload.contains("aud") || !payload["aud"].is_string())
    throw std::runtime_error("auth token has no audience");
  if (!isOwnAudience(payload["aud"].get<std::string>(), relayPort))
    throw std::runtime_error("auth token is for another relay");
  return issuer;
}

}  // namespace taloxen::devnet
