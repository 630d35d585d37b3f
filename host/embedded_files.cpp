/*
 * Serves the page's files from a table of Brotli-compressed records built into the program. load()
 * turns a request path into a file name with resolvePagePath, finds its record by binary search,
 * unpacks it into a new string and adds a MIME type chosen by extension. Nothing unpacked is
 * cached, so each load does the work again.
 */
#include "host/embedded_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <brotli/decode.h>

namespace taloxen::host {

namespace {
// Extensions are in lower case because mimeTypeForPath lowers the path's own before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMimeTypes{{
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},        {"xml", "application/xml"},
    {"svg", "image/svg+xml"},     {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},
    {"avif", "image/avif"},       {"ico", "image/x-icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},
    {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
}};

std::string_view lastSegment(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of the last segment; a leading dot alone (".well-known") is
// a name, not an extension.
std::string_view extensionOf(std::string_view path) {
  std::string_view name = lastSegment(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}
}  // namespace

std::string_view mimeTypeForPath(std::string_view path) {
  std::string ext(extensionOf(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [extension, mime] : kMimeTypes) {
    if (extension == ext) return mime;
  }
  return "application/octet-stream";
}

// An unknown path without an extension falls back to the page, so a client-side route still loads:
// "/settings/" tries settings, settings.html, settings/index.html, then index.html. A missing
// "app.js" gives nullopt instead of HTML.
std::optional<std::string> resolvePagePath(std::string_view requestPath,
                                           const std::function<bool(std::string_view)>& exists) {
  std::string path(requestPath);
  // For "/" or an empty path find_first_not_of gives npos, so erase removes everything and
  // index.html is used.
  path.erase(0, path.find_first_not_of('/'));
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  if (exists(path)) return path;
  if (!extensionOf(path).empty()) return std::nullopt;
  for (std::string candidate : {path + ".html", path + "/index.html", std::string("index.html")}) {
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

EmbeddedPage::EmbeddedPage(PageData data) : data_(data) {}

const EmbeddedPage& EmbeddedPage::instance() {
  static const EmbeddedPage page(embeddedPageData());
  return page;
}

const PageFileRecord* EmbeddedPage::find(std::string_view path) const {
  const PageFileRecord* end = data_.files + data_.count;
  // Needs the records in ascending byte order of path; out of order, files that exist could be
  // missed.
  const PageFileRecord* it = std::lower_bound(
      data_.files, end, path,
      [](const PageFileRecord& record, std::string_view key) { return record.path < key; });
  return it != end && it->path == path ? it : nullptr;
}

bool EmbeddedPage::contains(std::string_view path) const {
  return find(path) != nullptr;
}

std::optional<PageFile> EmbeddedPage::load(std::string_view requestPath) const {
  auto resolved =
      resolvePagePath(requestPath, [this](std::string_view path) { return contains(path); });
  if (!resolved) return std::nullopt;
  // Not null: resolvePagePath returns only names that contains() accepted.
  const PageFileRecord* record = find(*resolved);
  PageFile file{*resolved, mimeTypeForPath(*resolved), std::string(record->size, '\0')};
  // Going in, the room in the output buffer; coming out, the bytes written. Data that unpacks to
  // more than the recorded size fails in the decoder, and less is caught by the comparison, so a
  // damaged file throws rather than being served cut short.
  size_t decodedSize = record->size;
  if (BrotliDecoderDecompress(record->compressedSize, data_.blob + record->offset, &decodedSize,
                              reinterpret_cast<uint8_t*>(file.content.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decodedSize != record->size) {
    throw std::runtime_error("embedded file " + file.path + " is damaged");
  }
  return file;
}

}  // namespace taloxen::host
