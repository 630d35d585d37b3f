#pragma once
// One wallet per data directory. The window holds the directory alone; headless
// runners (--invoke, --session) may share it with each other but never with an
// open window, whose in-memory state (unlocked keys, cached lists, timers) a
// second writer would silently contradict.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace taloxen::host {

enum class InstanceRole { Window, Runner };

// Held for the life of the process; released when destroyed (and by the kernel
// when the process dies, however it dies).
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_;
};

inline constexpr const char* WINDOW_OWNS_DATA_MESSAGE =
    "Taloxen Wallet is open on this data folder. Close its window first: two programs must "
    "not change one wallet at once.";
inline constexpr const char* ALREADY_OPEN_MESSAGE =
    "Taloxen Wallet is already open; its window was brought to the front.";
inline constexpr const char* LINK_HANDED_OVER_MESSAGE =
    "Taloxen Wallet is already open; the link was handed to its window.";
inline constexpr const char* DATA_IN_USE_MESSAGE =
    "Another Taloxen Wallet program is using this data folder. Close it and try again.";

// Takes <dataDirectory>/instance.lock for role, trying again until wait has
// passed (a window that is closing, a runner that is finishing). Throws
// common::UserError with one of the texts above when it stays taken.
std::unique_ptr<InstanceLock> acquireInstanceLock(const std::filesystem::path& dataDirectory,
                                                  InstanceRole role,
                                                  std::chrono::milliseconds wait);

// The application id the window registers on the session bus: the product's
// own for the usual data directory, one per directory otherwise, so a wallet
// started on another directory (tests, a second profile) is its own program.
std::string applicationIdFor(const std::filesystem::path& dataDirectory);

}  // namespace taloxen::host
