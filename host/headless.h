#pragma once
// The command registry without a window, for scripts, tests and power users.
#include <iosfwd>
#include <string>

namespace taloxen::host {

// --invoke NAME [JSON-ARGS]: prints the JSON result on stdout and returns 0,
// or prints the error text on stderr and returns 1.
int runInvoke(const std::string& name, const std::string& argsText, std::ostream& out,
              std::ostream& err);

// --session: one JSON request per input line ({"command", "args", optional
// "id"}), run one after another in input order; one JSON answer per line
// ({"ok":true,"result":...} or {"ok":false,"error":"..."}, with the request's
// "id"), and events as {"event":name,"payload":...} lines. Returns 0 at end
// of input.
int runSession(std::istream& in, std::ostream& out);

}  // namespace taloxen::host
