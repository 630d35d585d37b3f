#pragma once
// The page's files, stored Brotli-compressed inside the executable and
// decompressed when the web view asks for one. Nothing outside this set is
// ever served: there is no file-system access behind the custom scheme.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace taloxen::host {

struct PageFileRecord {
  const char* path;  // relative, "/"-separated, sorted ascending
  std::size_t offset;
  std::size_t compressedSize;
  std::size_t size;
};

struct PageData {
  const unsigned char* blob;
  const PageFileRecord* files;
  std::size_t count;
};

// Defined by the generated page table linked into the executable.
PageData embeddedPageData();

// MIME type by file extension (case-insensitive); unknown extensions are
// application/octet-stream.
std::string_view mimeTypeForPath(std::string_view path);

// Maps a request path ("/", "/onboarding/welcome", "/assets/app.js") to an
// embedded file: an existing file answers itself; a path whose last segment
// has no extension answers "<path>.html", else "<path>/index.html", else
// "index.html"; a missing file with an extension answers nothing.
std::optional<std::string> resolvePagePath(std::string_view requestPath,
                                           const std::function<bool(std::string_view)>& exists);

struct PageFile {
  std::string path;
  std::string_view mimeType;
  std::string content;
};

class EmbeddedPage {
 public:
  explicit EmbeddedPage(PageData data);
  // The process's own embedded page.
  static const EmbeddedPage& instance();

  bool contains(std::string_view path) const;
  std::size_t fileCount() const { return data_.count; }
  // Resolves and decompresses; nullopt when nothing answers the path.
  std::optional<PageFile> load(std::string_view requestPath) const;

 private:
  const PageFileRecord* find(std::string_view path) const;
  PageData data_;
};

}  // namespace taloxen::host
