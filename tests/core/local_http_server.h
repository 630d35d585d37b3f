#pragma once
// A real HTTP server on 127.0.0.1 (free port) for transport and registry
// tests, run on a thread of the test process and stopped with it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace taloxen::test_support {

class LocalHttpServer {
 public:
  LocalHttpServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind a test server on 127.0.0.1");
    // The socket already listens; accepting starts on the thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already running; wait for it so a
    // quickly destroyed server cannot leave its thread listening forever.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LocalHttpServer() {
    releaseStalls();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A handler that holds the request open until the server stops (or 10 s).
  httplib::Server::Handler stallHandler() {
    return [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(stallMutex_);
      stallCv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      res.set_content("{}", "application/json");
    };
  }
  void releaseStalls() {
    {
      std::lock_guard lock(stallMutex_);
      released_ = true;
    }
    stallCv_.notify_all();
  }

  // Serves JSON-RPC at path: answer(method, params) gives the full response
  // body and status.
  using RpcAnswer = std::function<std::pair<int, std::string>(const std::string& method,
                                                              const nlohmann::json& params)>;
  void serveRpc(const std::string& path, RpcAnswer answer) {
    server_.Post(path, [answer](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      std::string method = body.is_object() && body.contains("method") && body["method"].is_string()
                               ? body["method"].get<std::string>()
                               : "";
      auto [status, text] = answer(
          method, body.is_object() ? body.value("params", nlohmann::json()) : nlohmann::json());
      res.status = status;
      res.set_content(text, "application/json");
    });
  }

  // A JSON-RPC success body for id 1.
  static std::string result(const nlohmann::json& value) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", value}}.dump();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex stallMutex_;
  std::condition_variable stallCv_;
  bool released_ = false;
};

}  // namespace taloxen::test_support
