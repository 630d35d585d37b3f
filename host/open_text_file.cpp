#include "host/open_text_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/errors.h"
#include "core/common/json.h"
#include "host/os_error.h"
#include "host/save_text_file.h"

namespace taloxen::host {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor however the read ends.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string readTextFileCapped(const fs::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) throw osError(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw osError(errno);
  // A pipe or device could stream forever; only files have an end to read to.
  if (!S_ISREG(st.st_mode)) throw common::UserError("Not a regular file.");
  const std::string tooLarge = "The file is larger than 1 MiB.";
  if (static_cast<std::uintmax_t>(st.st_size) > OPEN_TEXT_FILE_LIMIT) {
    throw common::UserError(tooLarge);
  }
  // Read one byte past the limit: a file that grew after fstat is still refused.
  std::string text(OPEN_TEXT_FILE_LIMIT + 1, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(file.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw osError(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > OPEN_TEXT_FILE_LIMIT) throw common::UserError(tooLarge);
  text.resize(done);
  if (!common::isValidUtf8(text)) throw common::UserError("The file is not UTF-8 text.");
  return text;
}

std::optional<OpenedTextFile> openTextFile(OpenDialog& dialog, const OpenDialogRequest& request) {
  auto location = dialog.chooseFile(request);
  if (!location) return std::nullopt;
  fs::path path = localPathFromUri(*location);
  OpenedTextFile opened;
  opened.text = readTextFileCapped(path);
  // The name only labels the file on screen; a name that is not UTF-8 is
  // repaired rather than refused.
  opened.fileName = common::validUtf8(path.filename().string());
  return opened;
}

void registerOpenTextFileCommand(bridge::CommandRegistry& registry,
                                 std::shared_ptr<OpenDialog> dialog) {
  registry.add("open_text_file", [dialog](const bridge::Json& args) {
    OpenDialogRequest request;
    if (args.is_object()) {
      if (auto it = args.find("title"); it != args.end() && it->is_string()) {
        request.title = common::validUtf8(it->get<std::string>());
      }
      if (auto it = args.find("json"); it != args.end() && it->is_boolean()) {
        request.jsonFilter = it->get<bool>();
      }
    }
    auto opened = openTextFile(*dialog, request);
    if (!opened) return bridge::Json(nullptr);
    return bridge::Json{{"fileName", opened->fileName}, {"text", opened->text}};
  });
}

}  // namespace taloxen::host
