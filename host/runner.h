#pragma once
// The headless program (--invoke, --session) on its own: the command registry
// with the vault and host commands, and no GUI library. The window program
// hands these modes to it, so a script pays for the GTK/WebKit library tree
// only when it opens a window.

namespace taloxen::host {

// The runner executable's file name, looked up beside the window program
// (installed name first, then the build tree's).
inline constexpr const char* RUNNER_NAMES[] = {"taloxen-wallet-runner", "taloxen_wallet_runner"};

// argv[1] is --invoke or --session (or --version/--help); takes the data
// folder's runner lock, registers the commands and runs the mode. Returns the
// process exit status (2 usage, 3 data folder busy, 101 unexpected failure).
int runHeadless(int argc, char** argv);

// --version and --help (-h) of either program: prints the version or `usage`
// and returns 0; anything else returns -1.
int printVersionOrHelp(int argc, char** argv, const char* usage);

// true when argv asks for a headless mode.
bool isHeadlessRequest(int argc, char** argv);

}  // namespace taloxen::host
