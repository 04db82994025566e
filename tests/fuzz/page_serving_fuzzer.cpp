// Serving a request URL from the page table, on any URL:
// - the answer is a page of the table, byte for byte, and never one whose stream does not decode;
//   a page other than the link-entry page only for a URL under the local page origin;
// - with an intact link-entry page every request is answered with status 200; without one, a miss
//   is the 500 "asset not found: " answer in UTF-8;
// - every page is reached by its own address, written plainly or fully percent-encoded, with a
//   trailing "/" or any query or fragment after it.
// The table is this target's own: besides the application's page names it holds a folder page, an
// SVG with non-ASCII characters and a space in its name, a name with a literal "%" and a page whose
// bytes are no Brotli stream. The input's first byte picks a page to reach and whether the table
// lacks the link-entry page; the rest is the request URL, alone and after the local origin, and
// the query and fragment of the page's own addresses.

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_pages.hpp"
#include "context/page_store.hpp"
#include "platform/utf8.hpp"
#include "shell/page_serving.hpp"

namespace {

using tuvir::context::EmbeddedPage;
using tuvir::context::PageStore;
using tuvir::shell::kLocalOrigin;

struct Source {
  std::string_view path;
  std::string_view text;
  bool compress = true;  // false: the bytes stay as they are, which is no Brotli stream
};

constexpr Source kPages[] = {
    {"/index.html", "<!DOCTYPE html><title>link entry</title>"},
    {"/pomodoro.html", "<!DOCTYPE html><title>focus timer</title>"},
    {"/sticky.html", "<!doctype HTML>\n<title>sticker</title>"},
    {"/docs/index.html", "  <html><p>folder page</p></html>"},
    {"/Ю я.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/app.js", "console.log('script');"},
    {"/%41.html", "<!DOCTYPE html><title>a literal percent</title>"},
    {"/broken.html", "not a brotli stream", false},
};

// The same names without a working link-entry page.
constexpr Source kPagesWithoutEntry[] = {
    {"/index.html", "<!DOCTYPE html><title>link entry</title>", false},
    {"/pomodoro.html", "<!DOCTYPE html><title>focus timer</title>"},
    {"/sticky.html", "<!doctype HTML>\n<title>sticker</title>"},
    {"/docs/index.html", "  <html><p>folder page</p></html>"},
};

struct Table {
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<EmbeddedPage> pages;
  std::span<const Source> sources;
};

Table build(std::span<const Source> sources) {
  Table table;
  table.sources = sources;
  for (const Source& source : sources) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(source.text.size()));
    std::size_t size = out.size();
    const auto* in = reinterpret_cast<const std::uint8_t*>(source.text.data());
    if (!source.compress) {
      out.assign(in, in + source.text.size());
    } else if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                     BROTLI_MODE_TEXT, source.text.size(), in, &size,
                                     out.data()) == BROTLI_TRUE) {
      out.resize(size);
    } else {
      std::abort();
    }
    table.bytes.push_back(std::move(out));
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    table.pages.push_back({sources[i].path, table.bytes[i]});
  }
  return table;
}

const Table& full_table() {
  static const Table table = build(kPages);
  return table;
}

const Table& table_without_entry() {
  static const Table table = build(kPagesWithoutEntry);
  return table;
}

void require(bool condition) {
  if (!condition) std::abort();
}

std::string_view text_of(const std::vector<std::uint8_t>& body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

// The page of the table that was served; aborts for anything else.
const Source& served_page(const Table& table, const tuvir::shell::PageResponse& response) {
  for (const Source& source : table.sources) {
    if (source.compress && text_of(response.body) == source.text) return source;
  }
  std::abort();
}

bool has_entry_page(const Table& table) {
  return table.sources.front().path == "/index.html" && table.sources.front().compress;
}

// `content_type`, if given, receives the answer's.
const Source& check(const Table& table, std::string_view url, std::string* content_type = nullptr) {
  static const Source kNone{};
  const PageStore store(table.pages);
  const auto response = tuvir::shell::serve_page(store, url);
  if (response.status == 500) {
    require(!has_entry_page(table));
    require(response.content_type == "text/plain" && response.headers.empty());
    require(text_of(response.body).starts_with("asset not found: "));
    require(tuvir::platform::is_valid_utf8(text_of(response.body)));
    return kNone;
  }
  require(response.status == 200);
  require(response.headers.size() == 1 &&
          response.headers[0].first == "Access-Control-Allow-Origin" &&
          response.headers[0].second == kLocalOrigin);
  const Source& page = served_page(table, response);
  require(!response.content_type.empty());
  if (page.path != "/index.html") require(url.starts_with(kLocalOrigin));
  if (content_type != nullptr) *content_type = response.content_type;
  return page;
}

// The type of a page asked for by its own address; HTML is recognised from its bytes.
void check_type(const Source& page, std::string_view content_type) {
  if (page.path.ends_with(".svg")) {
    require(content_type == "image/svg+xml");
  } else if (page.path.ends_with(".js")) {
    require(content_type == "text/javascript");
  } else {
    require(content_type == "text/html");
  }
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void check_reached(const Table& table, const Source& page, std::string_view suffix) {
  const std::string origin(kLocalOrigin);
  const std::string query = "?" + std::string(suffix);
  const std::string fragment = "#" + std::string(suffix);
  std::vector<std::string> addresses = {origin + percent_encoded(page.path) + query,
                                        origin + percent_encoded(page.path) + "/" + fragment};
  if (page.path.find('%') == std::string_view::npos) {
    addresses.push_back(origin + std::string(page.path));
    addresses.push_back(origin + std::string(page.path) + "/" + query);
  }
  for (const std::string& address : addresses) {
    std::string content_type;
    require(&check(table, address, &content_type) == &page);
    check_type(page, content_type);
  }
}

}  // namespace

namespace tuvir::context {
// The store's own table is generated from the page folder at build time; this target brings its
// tables instead.
const std::span<const EmbeddedPage> kEmbeddedPages = full_table().pages;
}  // namespace tuvir::context

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view url(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Table& table = (choice & 0x80) != 0 ? table_without_entry() : full_table();

  check(table, url);
  check(table, std::string(kLocalOrigin) + std::string(url));
  check(table, std::string(kLocalOrigin) + "/" + std::string(url));

  const Source& page = table.sources[choice % table.sources.size()];
  if (page.compress) check_reached(table, page, url);
  return 0;
}
