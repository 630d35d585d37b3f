#pragma once

namespace taloxen::host {

// The program: the wallet window, or a headless mode (--invoke, --session).
// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace taloxen::host
