/*
 * Stores secrets by key, either as one file per key in a private directory or as items in the
 * Secret Service. The vault operations take one process-wide mutex, let snap_vault_dir or
 * snap_vault_path decide which backend applies, and then work on files or go through SecretEntry.
 * The bridge commands and the KeyVault adapter both end in these operations. File writes go
 * through a temporary file and a rename, so a reader, even in another process, finds the old value
 * or the new one.
 */
#include "host/vault.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "host/json_wire.h"

namespace taloxen::host {

namespace fs = std::filesystem;

namespace {

// "Permission denied (os error 13)": the system's text and its number.
VaultError osError(int error) {
  return VaultError(std::string(std::strerror(error)) + " (os error " + std::to_string(error) +
                    ")");
}

// Not recursive: a function holding it must not call another vault operation, which would lock it
// again. snap_vault_path and snap_vault_set take no lock on it themselves.
std::mutex& vaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// Two hex digits per byte, so "Ab" becomes "4162.json" and a slash or dot in a key never reaches
// the path. vaultKeys reverses this and accepts lowercase digits only, so the alphabet must stay
// as it is.
std::string hexName(const std::string& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  name.reserve(key.size() * 2 + 5);
  for (unsigned char byte : key) {
    name += kDigits[byte >> 4];
    name += kDigits[byte & 0x0F];
  }
  return name + ".json";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so a failing close is reported.
  void close() {
    int fd = fd_;
    // Given up before the call, so the destructor does not close the same number again, which
    // another thread may have been handed meanwhile.
    fd_ = -1;
    if (::close(fd) != 0) throw osError(errno);
  }

 private:
  int fd_;
};

// write may take only part of the data: if 4 of 10 bytes go out, the next round starts at offset 4
// with 6 left.
void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw osError(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void fsyncDirectory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw osError(errno);
  if (::fsync(fd.get()) != 0) throw osError(errno);
}

std::optional<std::string> readValueFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file means "no value"; other failures are thrown so they are not mistaken for
    // an absent secret.
    if (errno == ENOENT) return std::nullopt;
    throw osError(errno);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw osError(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!g_utf8_validate(content.data(), static_cast<gssize>(content.size()), nullptr)) {
    throw VaultError("stream did not contain valid UTF-8");
  }
  return content;
}

// A process that still exists (or one we may not signal, which exists too).
bool processIsAlive(pid_t pid) {
  // Signal 0 delivers nothing and only checks the target. A number reused by an unrelated process
  // counts as alive, so that file is left.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Stale temporaries are looked for once per directory and process, before
// the first write: at start, in effect.
void removeStaleTemporariesOnce(const fs::path& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  std::lock_guard lock(mutex);
  // The directory is marked before the sweep, so a sweep that fails is not repeated. The lock is
  // held throughout, so a second writer waits for it.
  if (!swept.insert(dir.string()).second) return;
  removeStaleVaultTemporaries(dir);
}

}  // namespace

std::optional<fs::path> snap_vault_dir() {
  const char* snap = std::getenv("SNAP_USER_DATA");
  if (!snap || !*snap) return std::nullopt;
  return fs::path(snap) / "vault" / VAULT_SERVICE_NAME;
}

std::optional<fs::path> snap_vault_path(const std::string& key) {
  auto dir = snap_vault_dir();
  if (!dir) return std::nullopt;
  // Checked after the directory, so without a Snap directory an empty key yields nullopt, not this
  // error.
  if (key.empty()) throw VaultError("vault key cannot be empty");
  return *dir / hexName(key);
}

SecretEntry entry(const std::string& key) {
  return SecretEntry(VAULT_SERVICE_NAME, key);
}

void snap_vault_set(const fs::path& path, const std::string& value) {
  fs::path parent = path.parent_path();
  if (parent.empty()) throw VaultError("snap vault path has no parent directory");

  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw osError(ec.value());
  // create_directories obeys the umask and leaves an existing directory's mode alone, so the mode
  // is set on every write.
  if (::chmod(parent.c_str(), 0700) != 0) throw osError(errno);

  removeStaleTemporariesOnce(parent);

  // A temporary file of its own for every write: two writers of one key (two
  // processes) never write into each other's file, so the value renamed into
  // place is always whole and the one its writer reported as saved.
  std::string pattern = (parent / (path.filename().string() + TEMPORARY_MARKER +
                                   std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) throw osError(errno);
  // Copied only now, since mkostemp has replaced the X's in pattern with the real name.
  fs::path temp = pattern;
  try {
    writeAll(fd.get(), value);
    if (::fchmod(fd.get(), 0600) != 0) throw osError(errno);
    // On disk before the rename, so a crash never leaves an empty profile.
    if (::fsync(fd.get()) != 0) throw osError(errno);
    // Closed before the rename, so a reported close error leaves the old value in place.
    fd.close();
    if (::rename(temp.c_str(), path.c_str()) != 0) throw osError(errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Makes the rename itself durable.
  fsyncDirectory(parent);
}

std::size_t removeStaleVaultTemporaries(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto marker = name.find(TEMPORARY_MARKER);
    if (marker == std::string::npos) continue;
    // "<value file>.tmp-<pid>-XXXXXX": only files of processes that are gone.
    std::string rest = name.substr(marker + std::strlen(TEMPORARY_MARKER));
    auto dash = rest.find('-');
    // For "4162.json.tmp-1234-a1B2c3", rest is "1234-a1B2c3": 11 characters, dash at 4, and 11 - 4
    // - 1 = 6 for the suffix.
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) continue;
    std::string digits = rest.substr(0, dash);
    // Nine digits, at most 999999999, fit a 32-bit pid, so neither stol nor the cast can overflow.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    // kill with 0 addresses the caller's own process group, so a zero must not get that far.
    if (pid <= 0 || processIsAlive(pid)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::vector<std::string> vaultKeys() {
  std::lock_guard lock(vaultMutex());
  if (auto dir = snap_vault_dir()) {
    std::vector<std::string> keys;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(*dir, error)) {
      std::string name = file.path().filename().string();
      // Temporaries end in their random suffix, so they drop out here.
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      std::string hex = name.substr(0, name.size() - 5);
      if (hex.size() % 2 != 0) continue;
      std::string key;
      bool valid = true;
      for (std::size_t i = 0; i < hex.size() && valid; i += 2) {
        auto digit = [&](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          valid = false;
          return 0;
        };
        // "41" gives 4 * 16 + 1 = 65, the letter A.
        key += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
      }
      if (valid && !key.empty()) keys.push_back(std::move(key));
    }
    return keys;
  }
  return SecretEntry::listUsers(VAULT_SERVICE_NAME);
}

std::optional<std::string> vaultGet(const std::string& key) {
  std::lock_guard lock(vaultMutex());
  if (auto path = snap_vault_path(key)) return readValueFile(*path);
  return entry(key).getPassword();
}

void vaultSet(const std::string& key, const std::string& value) {
  std::lock_guard lock(vaultMutex());
  if (auto path = snap_vault_path(key)) {
    // An empty value is accepted here: its file exists, so it reads back as "" and not as absent.
    snap_vault_set(*path, value);
    return;
  }
  // In the Secret Service an empty secret reads back as never written (an
  // item whose creation was cut short looks the same), so none is stored.
  if (value.empty()) throw VaultError("vault value cannot be empty");
  entry(key).setPassword(value);
}

void vaultDelete(const std::string& key) {
  std::lock_guard lock(vaultMutex());
  if (auto path = snap_vault_path(key)) {
    // Deleting an absent key succeeds, as it does below, where the result of deleteCredential is
    // ignored.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) throw osError(errno);
    return;
  }
  entry(key).deleteCredential();
}

void registerVaultCommands(bridge::CommandRegistry& registry) {
  registry.add(
      "vault_get",
      [](const bridge::Json& args) {
        std::string key = requireWellFormedString(args, "vault_get", "key");
        auto value = vaultGet(key);
        return value ? bridge::Json(*value) : bridge::Json(nullptr);
      },
      "vault");
  registry.add(
      "vault_set",
      [](const bridge::Json& args) {
        std::string key = requireWellFormedString(args, "vault_set", "key");
        std::string value = requireWellFormedString(args, "vault_set", "value");
        vaultSet(key, value);
        return bridge::Json(nullptr);
      },
      "vault");
  registry.add(
      "vault_delete",
      [](const bridge::Json& args) {
        std::string key = requireWellFormedString(args, "vault_delete", "key");
        vaultDelete(key);
        return bridge::Json(nullptr);
      },
      "vault");
}

namespace {
class DesktopKeyVault final : public store::KeyVault {
 public:
  std::optional<std::string> getItem(const std::string& key) override { return vaultGet(key); }
  void setItem(const std::string& key, const std::string& value) override { vaultSet(key, value); }
  void deleteItem(const std::string& key) override { vaultDelete(key); }
  std::vector<std::string> listKeys() override { return vaultKeys(); }
};
}  // namespace

std::shared_ptr<store::KeyVault> desktopKeyVault() {
  // Built once on first use and shared by the callers; it holds no state of its own.
  static auto vault = std::make_shared<DesktopKeyVault>();
  return vault;
}

}  // namespace taloxen::host
