// The demo dapp page (see demo_dapp.h).
#include "devnet/demo_dapp.h"

#include <fstream>
#include <sstream>

namespace taloxen::devnet {

HttpAnswer demoDappService(const DemoDapp& demo, const std::string& path) {
  // Precondition: path begins with the 19-character kDemoDappPrefix. What remains picks the
  // answer, so "/walletconnect-demo/demo.js" becomes "/demo.js". A path shorter than the prefix
  // would make substr throw.
  std::string name = path.substr(std::string(kDemoDappPrefix).size());
  if (name.empty() || name == "/") name = "/index.html";
  if (name == "/config.json") {
    OrderedJson config;
    config["relayUrl"] = demo.relayUrl;
    config["projectId"] = demo.projectId;
    config["chainId"] = demo.chainId;
    config["rpcUrl"] = demo.rpcUrl;
    return HttpAnswer{200, "application/json", config.dump()};
  }
  std::string contentType;
  if (name == "/index.html") {
    contentType = "text/html; charset=utf-8";
  } else if (name == "/demo.js") {
    contentType = "text/javascript; charset=utf-8";
  } else {
    return HttpAnswer{404, "text/plain; charset=utf-8", "not found\n"};
  }
  // Only the two literal names matched above get this far, so request text never shapes the file
  // path.
  std::ifstream in(demo.directory + name, std::ios::binary);
  if (!in) {
    return HttpAnswer{404, "text/plain; charset=utf-8",
                      "The demo dapp is not built: build the target taloxen_demo_dapp (it "
                      "needs npm ci in tests/walletconnect, see scripts/setup.sh).\n"};
  }
  std::stringstream body;
  body << in.rdbuf();
  return HttpAnswer{200, contentType, body.str()};
}

std::string demoDappContentSecurityPolicy(const DemoDapp& demo) {
  // relayUrl is appended as it stands and must come last, where it extends connect-src. It has to
  // be a single source, with no space or semicolon in it.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; frame-src 'none'; connect-src 'self' " +
         demo.relayUrl;
}

}  // namespace taloxen::devnet
