#pragma once
// The demo dapp page the explorer serves at /walletconnect-demo/: the built
// files of tests/walletconnect/demo (a real SignClient bundled for the
// browser) and a config.json naming the devnet's relay, project id and chain.
#include <cstdint>
#include <string>

#include "devnet/devnet.h"

namespace taloxen::devnet {

inline constexpr const char* kDemoDappPrefix = "/walletconnect-demo";

struct DemoDapp {
  std::string directory;  // the built files (index.html, demo.js)
  std::string relayUrl;
  std::string projectId;
  std::uint64_t chainId = 0;
  std::string rpcUrl;
};

// The answer for a path under kDemoDappPrefix. Only the page's own files are
// served, never another name from the directory.
HttpAnswer demoDappService(const DemoDapp& demo, const std::string& path);

// The page's Content-Security-Policy: its own files, and WebSocket to the relay only.
std::string demoDappContentSecurityPolicy(const DemoDapp& demo);

}  // namespace taloxen::devnet
