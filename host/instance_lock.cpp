/*
 * Lets one window, or several runners, hold a data directory through flock on a file inside it,
 * and derives the application id for that directory. The lock lasts as long as the open
 * descriptor, so the caller must keep the returned InstanceLock while it uses the directory.
 */
#include "host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <glib.h>

#include "core/common/app_paths.h"
#include "core/common/errors.h"

namespace taloxen::host {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<InstanceLock> acquireInstanceLock(const std::filesystem::path& dataDirectory,
                                                  InstanceRole role,
                                                  std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(dataDirectory, ec);
  std::filesystem::path file = dataDirectory / "instance.lock";
  // O_CLOEXEC keeps a program started from here from inheriting the descriptor, which would hold
  // the lock after this process ends.
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw common::UserError("Taloxen Wallet cannot use its data folder " + dataDirectory.string() +
                            ": " + std::strerror(errno));
  }
  // Owned before the loop, so each throw below also closes the descriptor.
  auto lock = std::make_unique<InstanceLock>(fd);
  const int operation = (role == InstanceRole::Window ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // LOCK_NB returns at once, so the deadline decides: a wait of 120 ms tries near 0, 50, 100 and
  // 150 ms, and a wait of 0 still tries once.
  while (flock(fd, operation) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw common::UserError("Taloxen Wallet cannot lock its data folder: " +
                              std::string(std::strerror(errno)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // A runner is refused only by a window (runners share); a window by either.
      throw common::UserError(role == InstanceRole::Runner ? WINDOW_OWNS_DATA_MESSAGE
                                                           : DATA_IN_USE_MESSAGE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lock;
}

std::string applicationIdFor(const std::filesystem::path& dataDirectory) {
  std::error_code ec;
  std::filesystem::path usual =
      std::filesystem::path(g_get_home_dir()) / ".local" / "share" / common::APP_IDENTIFIER;
  if (std::filesystem::weakly_canonical(dataDirectory, ec) ==
      std::filesystem::weakly_canonical(usual, ec)) {
    return common::APP_IDENTIFIER;
  }
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dataDirectory.c_str(), -1);
  // Keeps 16 of the 64 hex digits, after a letter because no part of an application id may begin
  // with a digit.
  std::string id = std::string(common::APP_IDENTIFIER) + ".data" + std::string(digest, 16);
  g_free(digest);
  return id;
}

}  // namespace taloxen::host
