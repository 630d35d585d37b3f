// taloxen-devnet: the local Taloxen network. Binds every service on 127.0.0.1,
// prints one JSON ready line with the ports, and runs until SIGINT/SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "devnet/demo_dapp.h"
#include "devnet/devnet.h"
#include "devnet/wc_relay.h"

using namespace taloxen::devnet;

namespace {

// Turns command-line options into a Config, then wires one HTTP server per service, plus a
// WebSocket relay, to a single shared Devnet. Ports are bound before the Devnet and the demo page
// data are built, because both carry URLs that need the real port numbers. Handlers do little
// themselves: they ask for an injected fault, pass the request on, and copy the HttpAnswer into
// the response. main then waits for each accept loop, starts block production and the relay,
// announces the ports and sleeps until a signal. Shutdown runs the other way, servers first and
// the Devnet last.
struct Options {
  Config config;
  int gatewayPort = 18545, nodePort = 8545, faucetPort = 18546, explorerPort = 18547,
      walletApiPort = 18548, indexerPort = 18549, walletConnectRelayPort = 18550;
  // Empty means no ready file is written; the ready line still goes to standard output.
  std::string readyFile;
  std::string walletConnectProjectId = "taloxen-devnet";
#ifdef TALOXEN_DEVNET_DEMO_DAPP_DIR
  std::string demoDappDir = TALOXEN_DEVNET_DEMO_DAPP_DIR;
#else
  std::string demoDappDir;
#endif
};

// Ends the process with status 2, while failures to bind or start end with 1. Being noreturn, it
// lets the parsers below end on a call to it without returning a value.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "taloxen-devnet: " << problem << "\n"
            << "usage: taloxen-devnet [--chain-id N] [--block-time MS (0 = on demand)]\n"
               "  [--gas-price WEI] [--faucet-amount WEI] [--no-faucet-assets] [--relayer-queue]\n"
               "  [--hash-ladder-activation BLOCK|never] [--fund ADDRESS=WEI]... [--config FILE]\n"
               "  [--state FILE] [--ready-file FILE] [--free-ports]\n"
               "  [--gateway-port P] [--node-port P] [--faucet-port P] [--explorer-port P]\n"
               "  [--wallet-api-port P] [--indexer-port P] [--walletconnect-relay-port P]\n"
               "  (0 = any free port) [--walletconnect-project-id ID] [--demo-dapp-dir DIR]\n";
  std::exit(2);
}

// The text is wrapped as a JSON string so that option values go through the same parser as RPC
// quantities. RpcError derives from std::runtime_error, so the catch also covers refusals by that
// parser.
BigInt parseAmount(const std::string& text) {
  try {
    return parseQuantity(Json(text), "amount");
  } catch (const std::exception&) {
    usage("not an amount: " + text);
  }
}

int parsePort(const std::string& text) {
  try {
    std::size_t used = 0;
    int port = std::stoi(text, &used);
    // stoi stops at the first character that is not a digit, so the whole text must have been
    // used: "80x" gives 80 with used = 2 against a size of 3, and is refused. Port 0 passes and
    // later means any free port.
    if (used == text.size() && port >= 0 && port <= 65535) return port;
  } catch (const std::exception&) {
  }
  usage("not a port: " + text);
}

void addFunding(Options& o, const std::string& entry) {
  auto eq = entry.find('=');
  if (eq == std::string::npos) usage("--fund takes ADDRESS=WEI");
  try {
    // Amounts add up instead of replacing each other, since a missing entry starts at zero:
    // funding one address with 5 and then 7 leaves 12. This also holds between a config file and
    // --fund. Normalising first makes different spellings of an address share one entry.
    o.config.prefunded[normalizeAddress(entry.substr(0, eq))] += parseAmount(entry.substr(eq + 1));
  } catch (const RpcError& e) {
    usage(e.what());
  }
}

void readConfigFile(Options& o, const std::string& path) {
  std::ifstream in(path);
  if (!in) usage("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions switched off, malformed text yields a discarded value, which the next line
  // turns into a usage error.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) usage(path + " is not a JSON object");
  // Only keys that are present overwrite the options, so the file is applied at the point where
  // --config stands: options after it win over the file, and those before it lose to it.
  if (j.contains("chainId")) o.config.chainId = j["chainId"].get<std::uint64_t>();
  if (j.contains("blockTimeMs")) o.config.blockTimeMs = j["blockTimeMs"].get<std::uint64_t>();
  if (j.contains("gasPriceWei"))
    o.config.gasPrice = parseAmount(j["gasPriceWei"].get<std::string>());
  if (j.contains("faucetAmountWei")) {
    o.config.faucetAmountWei = parseAmount(j["faucetAmountWei"].get<std::string>());
  }
  if (j.contains("fund") && j["fund"].is_object()) {
    for (auto it = j["fund"].begin(); it != j["fund"].end(); ++it) {
      addFunding(o, it.key() + "=" + it.value().get<std::string>());
    }
  }
}

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference and advances it, so the loop does not read the value as an option.
    // For "--chain-id 5" at positions 1 and 2, it returns "5", leaves i at 2, and the loop goes on
    // at 3. The following word is taken whatever it looks like, even if it starts with dashes.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--chain-id") {
      auto v = parseAmount(next());
      // The upper bound is 2^53 - 1, up to which a JSON reader that keeps numbers as doubles still
      // holds every integer exactly.
      if (v == 0 || v > BigInt("9007199254740991")) usage("chain id out of range");
      o.config.chainId = static_cast<std::uint64_t>(v);
    } else if (a == "--block-time") {
      o.config.blockTimeMs = static_cast<std::uint64_t>(parseAmount(next()));
    } else if (a == "--gas-price") {
      o.config.gasPrice = parseAmount(next());
    } else if (a == "--faucet-amount") {
      o.config.faucetAmountWei = parseAmount(next());
    } else if (a == "--no-faucet-assets") {
      o.config.faucetAssets = false;
    } else if (a == "--relayer-queue") {
      o.config.relayerMinesAtOnce = false;
    } else if (a == "--hash-ladder-activation") {
      std::string v = next();
      if (v == "never") {
        // An empty optional means never. It has to be cleared explicitly because Config defaults
        // to block 0, which admits these transactions from the start.
        o.config.hashLadderActivationBlock.reset();
      } else {
        o.config.hashLadderActivationBlock = static_cast<std::uint64_t>(parseAmount(v));
      }
    } else if (a == "--fund") {
      addFunding(o, next());
    } else if (a == "--config") {
      readConfigFile(o, next());
    } else if (a == "--state") {
      o.config.stateFile = next();
    } else if (a == "--ready-file") {
      o.readyFile = next();
    } else if (a == "--free-ports") {
      // Order matters: "--free-ports --node-port 8545" keeps the node on 8545, while the reverse
      // order sets it back to 0.
      o.gatewayPort = o.nodePort = o.faucetPort = o.explorerPort = o.walletApiPort = o.indexerPort =
          o.walletConnectRelayPort = 0;
    } else if (a == "--gateway-port") {
      o.gatewayPort = parsePort(next());
    } else if (a == "--node-port") {
      o.nodePort = parsePort(next());
    } else if (a == "--faucet-port") {
      o.faucetPort = parsePort(next());
    } else if (a == "--explorer-port") {
      o.explorerPort = parsePort(next());
    } else if (a == "--wallet-api-port") {
      o.walletApiPort = parsePort(next());
    } else if (a == "--indexer-port") {
      o.indexerPort = parsePort(next());
    } else if (a == "--walletconnect-relay-port") {
      o.walletConnectRelayPort = parsePort(next());
    } else if (a == "--walletconnect-project-id") {
      o.walletConnectProjectId = next();
      if (o.walletConnectProjectId.empty()) usage("the project id must not be empty");
    } else if (a == "--demo-dapp-dir") {
      o.demoDappDir = next();
    } else if (a == "--help" || a == "-h") {
      usage("help");
    } else {
      usage("unknown option " + a);
    }
  }
  return o;
}

// Only binds; accepting starts later in listen_after_bind. Returns the port really in use, which
// differs from the argument when that is 0. A failure ends the process, so callers need no check.
int bindPort(httplib::Server& server, int port, const char* name) {
  if (port == 0) {
    int bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
      std::cerr << "taloxen-devnet: cannot bind a free port for " << name << std::endl;
      std::exit(1);
    }
    return bound;
  }
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "taloxen-devnet: cannot listen on 127.0.0.1:" << port << " (" << name << ")"
              << std::endl;
    std::exit(1);
  }
  return port;
}

void send(httplib::Response& res, const HttpAnswer& a) {
  res.status = a.status;
  res.set_content(a.body, a.contentType.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseArgs(argc, argv);

  // Signals are taken by sigwait below, so every server thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must run before the first thread is created. A blocked signal stays pending, so one that
  // arrives during startup is picked up by sigwait instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  struct Service {
    std::string name;
    // Points into options, so the port chosen at binding is written back where the URLs below read
    // it.
    int* port;
    std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  };
  std::vector<Service> services;
  services.push_back({"gateway", &options.gatewayPort});
  services.push_back({"node", &options.nodePort});
  services.push_back({"faucet", &options.faucetPort});
  services.push_back({"explorer", &options.explorerPort});
  services.push_back({"walletApi", &options.walletApiPort});
  services.push_back({"indexer", &options.indexerPort});
  for (auto& s : services) *s.port = bindPort(*s.server, *s.port, s.name.c_str());

  // Has to be set between binding and constructing the Devnet: the port may have been 0 until now,
  // and the constructor takes its Config by value, so a later change here would not reach it.
  options.config.explorerBase = "http://127.0.0.1:" + std::to_string(options.explorerPort);
  std::mutex logMutex;
  // Server threads log concurrently; the mutex keeps their lines from mixing. It is held by
  // reference, so it must outlive the Devnet and the relay, which the declaration order ensures.
  options.config.log = [&logMutex](const std::string& line) {
    std::lock_guard lock(logMutex);
    std::cerr << line << std::endl;
  };
  std::unique_ptr<Devnet> devnet;
  try {
    devnet = std::make_unique<Devnet>(options.config);
  } catch (const std::exception& e) {
    std::cerr << "taloxen-devnet: " << e.what() << std::endl;
    return 1;
  }
  Devnet& net = *devnet;

  std::unique_ptr<RelayServer> relay;
  try {
    relay = std::make_unique<RelayServer>(
        options.walletConnectRelayPort, RelayLimits{}, options.config.log,
        [&net] { return net.serviceFailing("walletConnectRelay"); });
  } catch (const std::exception& e) {
    std::cerr << "taloxen-devnet: cannot listen on 127.0.0.1:" << options.walletConnectRelayPort
              << " (walletConnectRelay): " << e.what() << std::endl;
    return 1;
  }
  // Read back because the requested port may have been 0; the relay URL on the next line needs the
  // actual one.
  options.walletConnectRelayPort = relay->port();
  const std::string relayUrl = "ws://127.0.0.1:" + std::to_string(options.walletConnectRelayPort);
  // The explorer's handler keeps a reference to this object, so it must live until the server
  // threads are joined.
  DemoDapp demoDapp{options.demoDappDir, relayUrl, options.walletConnectProjectId,
                    options.config.chainId,
                    "http://127.0.0.1:" + std::to_string(options.gatewayPort) + "/rpc"};

  for (auto& s : services) {
    auto& server = *s.server;
    std::string name = s.name;
    server.set_default_headers({{"Access-Control-Allow-Origin", "*"},
                                {"Access-Control-Allow-Headers", "content-type, accept"},
                                {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}});
    // Answers a browser's CORS preflight with an empty 204; the permissions themselves travel in
    // the default headers set above.
    server.Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // 8 MiB, that is 8388608 bytes; the library refuses larger bodies before a handler sees them.
    server.set_payload_max_length(8 * 1024 * 1024);
    server.set_logger([&net, name](const httplib::Request& req, const httplib::Response& res) {
      std::string extra;
      if (req.method == "POST" && (name == "gateway" || name == "node")) {
        // The body is parsed a second time just to name the RPC method in the log. Malformed JSON
        // gives a discarded value that matches neither branch, so the line simply carries no
        // method.
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_object() && body.contains("method") && body["method"].is_string()) {
          extra = " " + body["method"].get<std::string>();
        } else if (body.is_array()) {
          extra = " batch of " + std::to_string(body.size());
        }
      }
      net.logLine(name + " " + req.method + " " + req.path + extra + " -> " +
                  std::to_string(res.status));
    });
    if (name == "gateway" || name == "node") {
      auto rpc = [&net, name](const httplib::Request& req, httplib::Response& res) {
        // Asked before the body is parsed, so an injected failure hides even a parse error. A
        // stall sleeps inside this call and thus holds up only this request's thread.
        if (auto fault = net.faultFor(name)) return send(res, *fault);
        Json body = Json::parse(req.body, nullptr, false);
        Json answer;
        // JSON-RPC wants a null id when the request could not be read. The HTTP status stays 200,
        // as the error is carried in the body.
        if (body.is_discarded()) {
          answer = {{"jsonrpc", "2.0"},
                    {"id", nullptr},
                    {"error", {{"code", kParseError}, {"message", "parse error"}}}};
        } else {
          answer = net.handleRpc(body);
        }
        res.set_content(answer.dump(), "application/json");
      };
      server.Post("/", rpc);
      server.Post("/rpc", rpc);
    } else if (name == "faucet") {
      auto handler = [&net](const httplib::Request& req, httplib::Response& res) {
        if (auto fault = net.faultFor("faucet")) return send(res, *fault);
        send(res, net.faucetService(req.method, req.path, req.body));
      };
      server.Post(".*", handler);
      server.Get(".*", handler);
    } else if (name == "indexer") {
      server.Get(".*", [&net](const httplib::Request& req, httplib::Response& res) {
        if (auto fault = net.faultFor("indexer")) return send(res, *fault);
        send(res, net.indexerService(req.path));
      });
    } else if (name == "explorer") {
      // Registered before the catch-all below because the library takes the first matching route;
      // the other way round, the explorer would answer these paths.
      server.Get(std::string(kDemoDappPrefix) + "(/.*)?", [&demoDapp](const httplib::Request& req,
                                                                      httplib::Response& res) {
        if (req.path == kDemoDappPrefix) {
          // Relative links of the page need the trailing slash.
          res.set_redirect(std::string(kDemoDappPrefix) + "/");
          return;
        }
        res.set_header("Content-Security-Policy", demoDappContentSecurityPolicy(demoDapp));
        send(res, demoDappService(demoDapp, req.path));
      });
      server.Get(".*", [&net](const httplib::Request& req, httplib::Response& res) {
        if (auto fault = net.faultFor("explorer")) return send(res, *fault);
        send(res, net.explorerService(req.path));
      });
    } else if (name == "walletApi") {
      auto handler = [&net](const httplib::Request& req, httplib::Response& res) {
        if (auto fault = net.faultFor("walletApi")) return send(res, *fault);
        send(res, net.walletApiService(req.method, req.path, req.body));
      };
      server.Post(".*", handler);
      server.Get(".*", handler);
    }
  }

  std::vector<std::thread> threads;
  for (auto& s : services) {
    // The thread holds a reference to a vector element, so services must not grow or shrink from
    // here on.
    threads.emplace_back([&s] { s.server->listen_after_bind(); });
  }
  // The sockets already listen (bind_to_port), so connections made after the
  // ready line queue until the accept loops run. A server's stop() does
  // nothing before its loop runs, though: a signal that came that early would
  // leave a loop running and the shutdown waiting on it for ever. So the
  // ready line waits for every loop.
  const auto loopsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (auto& s : services) {
    while (!s.server->is_running()) {
      if (std::chrono::steady_clock::now() > loopsDeadline) {
        std::cerr << "taloxen-devnet: the " << s.name << " server did not start" << std::endl;
        // Skips destructors on purpose: destroying the still joinable threads would call
        // std::terminate, and joining them could block on the loops that do run.
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Block production begins only once each HTTP server can answer.
  net.start();
  relay->start();

  OrderedJson ports;
  for (auto& s : services) ports[s.name] = *s.port;
  ports["walletConnectRelay"] = options.walletConnectRelayPort;
  OrderedJson ready;
  ready["ready"] = true;
  ready["chainId"] = options.config.chainId;
  ready["ports"] = ports;
  ready["rpcUrl"] = "http://127.0.0.1:" + std::to_string(options.gatewayPort) + "/rpc";
  ready["nodeRpcUrl"] = "http://127.0.0.1:" + std::to_string(options.nodePort);
  ready["faucetUrl"] = "http://127.0.0.1:" + std::to_string(options.faucetPort);
  ready["explorerUrl"] = "http://127.0.0.1:" + std::to_string(options.explorerPort);
  ready["indexerUrl"] = "http://127.0.0.1:" + std::to_string(options.indexerPort);
  ready["walletApiUrl"] = "http://127.0.0.1:" + std::to_string(options.walletApiPort);
  ready["walletConnectRelayUrl"] = relayUrl;
  ready["walletConnectProjectId"] = options.walletConnectProjectId;
  ready["demoDappUrl"] = options.config.explorerBase + kDemoDappPrefix + "/";
  std::string line = ready.dump();
  if (!options.readyFile.empty()) {
    // Written under a temporary name and then renamed, so that a program polling for the ready
    // file finds either nothing new or the complete line. The inner block closes and flushes the
    // stream before the rename.
    std::string tmp = options.readyFile + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << line << "\n";
    }
    std::rename(tmp.c_str(), options.readyFile.c_str());
  }
  // endl flushes, which matters when a parent process reads this line through a pipe.
  std::cout << line << std::endl;

  int sig = 0;
  // The main thread rests here for the life of the network; sigwait consumes the pending signal
  // and stores its number.
  sigwait(&signals, &sig);
  net.logLine("stopping on signal " + std::to_string(sig));
  // Stopping makes each listen_after_bind return, so the joins can finish. The Devnet is stopped
  // after them because handlers and loggers call into it until their threads have ended, and after
  // the relay, whose callback asks it about faults.
  for (auto& s : services) s.server->stop();
  for (auto& t : threads) t.join();
  relay->stop();
  net.stop();
  return 0;
}
