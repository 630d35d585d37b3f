#pragma once
// Helpers shared by the sources of the node client and the service
// endpoints; not part of the public API.
#include <optional>
#include <string>
#include <string_view>

#include "core/chain/http_transport.h"
#include "core/chain/rpc_client.h"
#include "core/common/json.h"

namespace taloxen::chain::rpc_client_detail {

std::string lowerCase(std::string text);
// A quantity read back from a plain request: nothing when absent or
// unreadable; a number longer than any quantity fails (it is not "unknown").
std::optional<protocol::BigInt> optionalQuantity(const std::optional<common::Json>& value);
std::string trimTrailingSlashes(std::string url);
// The body's non-empty "error" text, else "".
std::string jsonErrorText(const common::Json& body);
// True when the body says "ok": false.
bool bodySaysNotOk(const common::Json& body);
// The response body as JSON, null when it is not JSON.
common::Json parseOrNull(const HttpResponse& response);
// POST of the body when there is one, else GET.
HttpResponse sendJson(const std::string& url, const std::optional<common::Json>& body,
                      const HttpOptions& http);

}  // namespace taloxen::chain::rpc_client_detail
