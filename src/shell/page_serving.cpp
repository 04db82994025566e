/*
 * Answers requests for local-origin addresses from the page store. serve_page cuts the query and
 * fragment, checks the origin and percent-decodes the path. It then tries the path as it is, then
 * with ".html", then with "/index.html", and last the index page, answering with the first one
 * found. The content type comes from sniffing the body's first bytes for a few known types and
 * otherwise from the extension; anything unknown is application/octet-stream. local_page_address
 * builds the address a window loads for a page name.
 */
#include "shell/page_serving.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/url/url.hpp"

namespace tuvir::shell {

namespace {

// Store keys start with a slash: "app.js" becomes "/app.js", and "/app.js" stays as it is.
std::string key_for(std::string_view text) {
  return text.starts_with('/') ? std::string(text) : "/" + std::string(text);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix, {}, ascii_lower, ascii_lower);
}

// The MIME Sniffing Standard's rules for identifying an unknown type, for the types a page folder
// can plausibly hold. nullopt when nothing is recognised.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> bytes) {
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  std::string_view text = data;
  // Only the HTML and XML checks skip leading whitespace; the binary signatures below are matched
  // on the raw bytes.
  while (!text.empty() && (text[0] == '\t' || text[0] == '\n' || text[0] == '\f' ||
                           text[0] == '\r' || text[0] == ' ')) {
    text.remove_prefix(1);
  }
  // An HTML pattern counts only when a tag-terminating byte follows it.
  static constexpr std::array kHtmlTags{"<!DOCTYPE HTML",
                                        "<HTML",
                                        "<HEAD",
                                        "<SCRIPT",
                                        "<IFRAME",
                                        "<H1",
                                        "<DIV",
                                        "<FONT",
                                        "<TABLE",
                                        "<A",
                                        "<STYLE",
                                        "<TITLE",
                                        "<B",
                                        "<BODY",
                                        "<BR",
                                        "<P",
                                        "<!--"};
  for (std::string_view tag : kHtmlTags) {
    // The size check comes before indexing, so a bare "<P" is not HTML. "<body>" fails "<B"
    // because 'o' follows it, then matches "<BODY".
    if (starts_with_ignoring_case(text, tag) && text.size() > tag.size() &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return "text/html";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml";

  struct Signature {
    std::string_view prefix;
    std::string_view type;
  };
  static constexpr std::array kSignatures{
      Signature{"%PDF-", "application/pdf"},   Signature{"\x89PNG\r\n\x1a\n", "image/png"},
      Signature{"GIF87a", "image/gif"},        Signature{"GIF89a", "image/gif"},
      Signature{"\xff\xd8\xff", "image/jpeg"}, Signature{"wOF2", "font/woff2"},
      Signature{"wOFF", "font/woff"},
  };
  for (auto& s : kSignatures) {
    if (data.starts_with(s.prefix)) return s.type;
  }
  // A WebP file is "RIFF", four size bytes, then "WEBPVP" at offset 8; the 14-byte minimum keeps
  // substr in range.
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  return std::nullopt;
}

std::string_view type_by_extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // The extension is lower-cased before lookup, so "LOGO.PNG" gives image/png; a path with no dot
  // gives application/octet-stream.
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(path.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), ascii_lower);
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array kTypes{
      Entry{"html", "text/html"},       Entry{"htm", "text/html"},
      Entry{"css", "text/css"},         Entry{"js", "text/javascript"},
      Entry{"mjs", "text/javascript"},  Entry{"json", "application/json"},
      Entry{"svg", "image/svg+xml"},    Entry{"png", "image/png"},
      Entry{"jpg", "image/jpeg"},       Entry{"jpeg", "image/jpeg"},
      Entry{"gif", "image/gif"},        Entry{"webp", "image/webp"},
      Entry{"ico", "image/x-icon"},     Entry{"woff", "font/woff"},
      Entry{"woff2", "font/woff2"},     Entry{"txt", "text/plain"},
      Entry{"wasm", "application/wasm"}};
  auto found = std::ranges::find(kTypes, extension, &Entry::extension);
  return found == kTypes.end() ? "application/octet-stream" : found->type;
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body) {
  // Sniffing cannot tell an SVG from other XML, so its extension decides.
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff(body)) return std::string(*sniffed);
  }
  return std::string(type_by_extension(path));
}

}  // namespace

PageResponse serve_page(const context::PageStore& pages, std::string_view request_url) {
  std::string_view address = request_url.substr(0, request_url.find_first_of("?#"));
  // The origin counts only as a whole: "tuvir://localhoststicky" is another host.
  const bool on_origin =
      address.starts_with(kLocalOrigin) &&
      (address.size() == kLocalOrigin.size() || address[kLocalOrigin.size()] == '/');
  // An address off the origin is left empty, and so it is served like the origin itself, as the
  // index page.
  address = on_origin ? address.substr(kLocalOrigin.size()) : std::string_view{};
  // One trailing slash is dropped, so "/docs/" looks up "/docs", "/docs.html", "/docs/index.html",
  // then "/index.html".
  if (address.ends_with('/')) address.remove_suffix(1);

  std::string path = platform::utf8_lossy(platform::percent_decode(address));
  // The origin alone, or followed only by "/", leaves an empty path, which names the index page.
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }

  // The last key sends every unmatched path to the index page, so the 500 below comes only when
  // the store lacks "/index.html" as well. The content type is still judged by the path that was
  // asked for.
  for (const std::string& key : {key_for(path), key_for(path + ".html"),
                                 key_for(path + "/index.html"), key_for("index.html")}) {
    if (auto body = pages.get(key)) {
      PageResponse response;
      response.status = 200;
      response.content_type = content_type_for(path, *body);
      response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kLocalOrigin));
      response.body = std::move(*body);
      return response;
    }
  }

  std::string message = "asset not found: " + path;
  return PageResponse{.status = 500,
                      .content_type = "text/plain",
                      .headers = {},
                      .body = std::vector<std::uint8_t>(message.begin(), message.end())};
}

std::string local_page_address(std::string_view relative_url) {
  // "index.html" maps to the bare origin, which serve_page answers with the index page; other
  // names are resolved against the origin.
  if (relative_url == "index.html") return std::string(kLocalOrigin);
  auto origin = platform::Url::parse(kLocalOrigin);
  auto resolved = origin ? platform::Url::parse(relative_url, &*origin) : std::nullopt;
  // The application passes only its own page names; one that does not resolve gets the origin,
  // which serves the link-entry page.
  return resolved ? std::string(resolved->href()) : std::string(kLocalOrigin);
}

}  // namespace tuvir::shell
