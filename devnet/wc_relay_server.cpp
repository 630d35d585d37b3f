// The relay's WebSocket listener: Boost.Beast over Boost.Asio on one I/O
// thread, which also owns the RelayHub (see wc_relay.h).
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <optional>

#include "devnet/wc_relay.h"

namespace taloxen::devnet {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Decodes form-style text: '+' becomes a space and %XX a byte, so "a%2Bb+c" gives "a+b c". A '%'
// without two hex digits after it, as in "50%" or "%zz", is kept as it stands, so stoi never sees
// text it would throw on.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Keys and values are decoded only after the split, so an escaped '&' stays inside its value:
// "/?a=1%262&b" gives a = "1&2" and nothing for b, which has no '='. For a repeated key the last
// value wins.
std::map<std::string, std::string> queryOf(std::string_view target) {
  std::map<std::string, std::string> query;
  auto q = target.find('?');
  if (q == std::string_view::npos) return query;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      query[percentDecode(pair.substr(0, eq))] = percentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return query;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct RelayServer::Impl {
  RelayHub hub;
  std::function<void(const std::string&)> log;
  // Declared before the acceptor and the timers, which are constructed from it. A single thread
  // runs it, which is why the hub, the droppers and the sessions take no lock.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::function<bool()> unavailable;
  net::steady_timer sweepTimer{ioc};
  net::steady_timer faultTimer{ioc};
  std::map<std::uint64_t, std::function<void()>> droppers;  // open connections
  std::thread thread;
  int port = 0;

  Impl(RelayLimits limits, std::function<void(const std::string&)> l, std::function<bool()> u)
      : hub(limits), log(std::move(l)), unavailable(std::move(u)) {}

  bool down() const { return unavailable && unavailable(); }

  void logLine(const std::string& line) const {
    if (log) log("relay " + line);
  }
  void accept();
  void sweep() {
    sweepTimer.expires_after(std::chrono::seconds(5));
    sweepTimer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      hub.sweep();
      sweep();
    });
  }
  // Drops every open connection while the relay is down (checked 5 times a second).
  void watchFault() {
    faultTimer.expires_after(std::chrono::milliseconds(200));
    faultTimer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      if (down() && !droppers.empty()) {
        logLine("down (injected fault): dropping " + std::to_string(droppers.size()) +
                " connections");
        // drop() leads to Session::finish, which erases from droppers, so the loop walks a
        // moved-out map: neither the iterator nor the function being called is destroyed under it.
        auto all = std::move(droppers);
        droppers.clear();
        for (auto& [id, drop] : all) drop();
      }
      watchFault();
    });
  }
};

namespace {

// One client: run() reads the HTTP upgrade request, onUpgradeRequest checks it, onAccepted
// registers with the hub, then reads and writes run side by side until finish(). Pending handlers
// hold a shared_ptr to the session and keep it alive; when the last one ends without starting
// another, the session is destroyed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, RelayServer::Impl& server)
      : server_(server), ws_(std::move(socket)) {}

  // The request is read as plain HTTP, before the WebSocket layer sees it, so a bad one can be
  // refused with a status and a reason. Its header is capped at 16 KiB and must arrive within 10
  // s.
  void run() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->onUpgradeRequest(ec);
                     });
  }

 private:
  void onUpgradeRequest(beast::error_code ec) {
    if (ec) return;
    auto request = parser_->release();
    if (!websocket::is_upgrade(request)) {
      return refuseHandshake(http::status::upgrade_required,
                             "This is the devnet's WalletConnect relay: connect with WebSocket.");
    }
    auto query = queryOf(std::string_view(request.target().data(), request.target().size()));
    // operator[] adds an empty string for an absent key, so a missing and an empty projectId are
    // refused alike.
    if (query["projectId"].empty()) {
      return refuseHandshake(http::status::unauthorized, "projectId is missing");
    }
    try {
      clientId_ = verifyRelayAuthToken(query["auth"], nowSeconds(), server_.port);
    } catch (const std::exception& e) {
      return refuseHandshake(http::status::unauthorized, e.what());
    }
    if (server_.down()) {
      return refuseHandshake(http::status::service_unavailable,
                             "the relay is unavailable (injected fault)");
    }
    if (server_.hub.stats().connections >= server_.hub.limits().maxConnections) {
      return refuseHandshake(http::status::service_unavailable, "too many connections");
    }
    // The 10 s deadline from run() would otherwise still fire on the open connection; from here
    // the WebSocket stream's own timeouts take over.
    beast::get_lowest_layer(ws_).expires_never();
    // A connection quiet for 10 s gets a ping (the Node clients drop one that
    // heard nothing for 35 s); a peer that stays silent 10 s more is closed.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(10);
    timeout.idle_timeout = std::chrono::seconds(20);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(server_.hub.limits().maxFrameBytes);
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code e) { self->onAccepted(e); });
  }

  // Called only before onAccepted, so connection_ is still 0 and there is nothing to unregister.
  // The handler holds the response, which must outlive the asynchronous write.
  void refuseHandshake(http::status status, const std::string& reason) {
    server_.logLine("refused a connection: " + reason);
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = reason + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->ws_.next_layer().socket().shutdown(tcp::socket::shutdown_send,
                                                                 ignored);
                      });
  }

  void onAccepted(beast::error_code ec) {
    if (ec) return;
    // The hub and droppers get weak pointers, so neither keeps a session alive once its handlers
    // are gone; a call for a dead session does nothing.
    std::weak_ptr<Session> weak = shared_from_this();
    connection_ = server_.hub.connect(clientId_, [weak](std::string frame) {
      if (auto self = weak.lock()) self->enqueue(std::move(frame));
    });
    server_.droppers[connection_] = [weak] {
      if (auto self = weak.lock()) self->drop();
    };
    server_.logLine("connection " + std::to_string(connection_) + " opened");
    read();
  }

  void read() {
    buffer_.consume(buffer_.size());
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onRead(ec);
    });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      // A frame over the size limit ends here too: Beast has already closed
      // the connection with 1009 (message too big).
      if (ec == websocket::error::message_too_big) {
        server_.logLine("connection " + std::to_string(connection_) + " sent an oversized frame");
      }
      return finish();
    }
    if (!ws_.got_text()) {
      enqueue(
          R"({"id":null,"jsonrpc":"2.0","error":{"code":-32600,"message":"frames must be text"}})");
    } else {
      server_.hub.handleFrame(connection_, beast::buffers_to_string(buffer_.data()));
    }
    // Handling the frame may have dropped this connection, for example when an answer overflowed
    // the queue; connection_ is then 0 and no further read starts.
    if (connection_) read();
  }

  void enqueue(std::string frame) {
    if (!connection_) return;
    // The frame being written still counts. With a limit of 1000 and 900 bytes queued, a frame of
    // 100 is accepted and one of 101 drops the peer.
    if (queuedBytes_ + frame.size() > server_.hub.limits().maxQueuedBytesPerConnection) {
      // A peer that does not read its deliveries is dropped, not buffered forever.
      server_.logLine("connection " + std::to_string(connection_) + " is not reading: closed");
      return drop();
    }
    queuedBytes_ += frame.size();
    queue_.push_back(std::move(frame));
    if (!writing_) write();
  }

  void write() {
    writing_ = true;
    ws_.text(true);
    // The buffer points into the front string, which therefore stays in the queue until the write
    // completes; a push_back on a deque does not move it. Beast allows one such write at a time,
    // hence writing_.
    ws_.async_write(net::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->queuedBytes_ -= self->queue_.front().size();
                      self->queue_.pop_front();
                      self->writing_ = false;
                      if (ec) return self->finish();
                      if (!self->queue_.empty()) self->write();
                    });
  }

  // Closes the socket without a closing handshake, as a relay that went away.
  void drop() {
    // Closing makes the pending read and write complete with an error; their handlers call
    // finish() again, which then does nothing.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    finish();
  }

  void finish() {
    if (!connection_) return;
    std::uint64_t connection = connection_;
    // Cleared before the calls below, so that a repeated finish() or a late enqueue() returns at
    // once and the hub is told only once.
    connection_ = 0;
    server_.droppers.erase(connection);
    server_.hub.disconnect(connection);
    server_.logLine("connection " + std::to_string(connection) + " closed");
  }

  RelayServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::string clientId_;
  std::uint64_t connection_ = 0;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
};

}  // namespace

// One accept is pending at a time, and its handler starts the next. A closed acceptor reports
// operation_aborted, which ends the chain; after another error the relay goes on listening.
void RelayServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<Session>(std::move(socket), *this)->run();
    accept();
  });
}

// Binds and listens on loopback only; a failure, such as a port in use, throws. Clients are
// accepted only from start() on. With port 0 the system picks a free port, so the real one is read
// back for port() and the token check.
RelayServer::RelayServer(int port, RelayLimits limits, std::function<void(const std::string&)> log,
                         std::function<bool()> unavailable)
    : impl_(std::make_unique<Impl>(limits, std::move(log), std::move(unavailable))) {
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
}

RelayServer::~RelayServer() {
  stop();
}

int RelayServer::port() const {
  return impl_->port;
}

void RelayServer::start() {
  // Queued before the thread exists: run() would return at once if it had no work, and no other
  // thread touches the Impl yet.
  impl_->accept();
  impl_->sweep();
  impl_->watchFault();
  impl_->thread = std::thread([this] {
    try {
      impl_->ioc.run();
    } catch (const std::exception& e) {
      impl_->logLine(std::string("stopped on an error: ") + e.what());
    }
  });
}

// Does nothing if start() was not called or stop() already ran, so the destructor may call it
// again. The shutdown is posted because the acceptor and timers belong to the I/O thread. Calling
// it from that thread, for example in the log callback, would make the thread join itself.
void RelayServer::stop() {
  if (!impl_->thread.joinable()) return;
  net::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->sweepTimer.cancel();
    impl_->faultTimer.cancel();
    impl_->ioc.stop();
  });
  impl_->thread.join();
}

}  // namespace taloxen::devnet
