#include "host/save_text_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "host/json_wire.h"

#include "core/common/errors.h"
#include "host/os_error.h"

namespace taloxen::host {

namespace fs = std::filesystem;

namespace {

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

// A symbolic link is replaced through: the file it names gets the content.
fs::path resolveTarget(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
}

}  // namespace

bool offersJsonFilter(const std::string& fileName) {
  return fileName.size() >= 5 && fileName.ends_with(".json");
}

void writeTextFileReplacing(const fs::path& requested, const std::string& contents) {
  const fs::path path = resolveTarget(requested);
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) throw osError(EISDIR);
    mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw osError(errno);
  }

  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) throw osError(errno);
  try {
    writeAll(fd, contents);
    if (mode != 0600 && ::fchmod(fd, mode) != 0) throw osError(errno);
    if (::fsync(fd) != 0) throw osError(errno);
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw osError(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw osError(errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // The rename is durable once the directory is on disk; a failure here does
  // not undo the save, so it is not reported.
  if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

fs::path localPathFromUri(const std::string& uri) {
  GError* error = nullptr;
  gchar* local = g_filename_from_uri(uri.c_str(), nullptr, &error);
  if (!local) {
    std::string message = error ? error->message : "not a local file";
    g_clear_error(&error);
    throw common::UserError(message);
  }
  fs::path path(local);
  g_free(local);
  return path;
}

std::string saveDialogStartFolder(const char* documents, const std::string& home) {
  std::error_code error;
  if (documents && *documents && fs::is_directory(documents, error)) return documents;
  return home;
}

bool saveTextFile(SaveDialog& dialog, const std::string& fileName, const std::string& contents,
                  const std::string& title) {
  auto location =
      dialog.chooseLocation(SaveDialogRequest{fileName, offersJsonFilter(fileName), title});
  if (!location) return false;
  writeTextFileReplacing(localPathFromUri(*location), contents);
  return true;
}

void registerSaveTextFileCommand(bridge::CommandRegistry& registry,
                                 std::shared_ptr<SaveDialog> dialog) {
  registry.add("save_text_file", [dialog](const bridge::Json& args) {
    std::string fileName = requireWellFormedString(args, "save_text_file", "fileName");
    // Read in place: the contents may be a recovery kit, and the arguments
    // are wiped by whoever owns them; a copy here would outlive that.
    const std::string& contents = wellFormedStringArgument(args, "save_text_file", "contents");
    // The title is optional: the dialog says what the file is for. It comes
    // from the page, so it is bounded before it reaches the window manager.
    std::string title;
    if (args.is_object() && args.contains("title") && !args.at("title").is_null()) {
      title = requireWellFormedString(args, "save_text_file", "title");
      if (title.size() > SAVE_DIALOG_TITLE_LIMIT) {
        throw bridge::ArgumentError(
            "save_text_file", "title",
            "longer than " + std::to_string(SAVE_DIALOG_TITLE_LIMIT) + " bytes");
      }
      if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) {
        throw bridge::ArgumentError("save_text_file", "title", "not UTF-8 text");
      }
    }
    return bridge::Json(saveTextFile(*dialog, fileName, contents, title));
  });
}

}  // namespace taloxen::host
