/*
 * Tests serve_page and local_page_address against the embedded page store and against a small
 * store built from freshly compressed text. expect_served requires status 200, the expected
 * content type, the decoded bytes stored under the expected key and exactly one cross-origin
 * header. A store without /index.html exercises the 500 path, and the last test feeds each window
 * address back through serve_page.
 */
#include "shell/page_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace tuvir::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a body byte for byte into a string, so a 500 message can be compared as text.
std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// One request and the page that must answer it; the content type defaults to text/html, which most
// cases expect.
struct Expected {
  std::string_view url;
  std::string_view page;  // the key whose page is the body
  std::string_view content_type = "text/html";
};

// The expected body is fetched from the same store at check time, so the comparison is against the
// decoded stored bytes.
void expect_served(const context::PageStore& store, const Expected& c) {
  PageResponse r = serve_page(store, c.url);
  EXPECT_EQ(r.status, 200) << c.url;
  EXPECT_EQ(r.content_type, c.content_type) << c.url;
  auto page = store.get(c.page);
  ASSERT_TRUE(page) << c.page;
  EXPECT_TRUE(r.body == *page) << c.url << " was not answered with " << c.page;
  // Exactly the cross-origin header: no content-security policy, nothing extra.
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Access-Control-Allow-Origin", "tuvir://localhost"}}))
      << c.url;
}

// Queries and fragments are ignored, and a path without .html is tried again with it. One leading
// or one trailing slash is dropped, and the path is percent-decoded. Anything still unmatched,
// including other hosts, schemes, ports and an empty address, falls back to /index.html.
TEST(ServePage, AnswersEveryRequestWithTheRightEmbeddedPage) {
  const auto store = context::PageStore::embedded();
  const Expected cases[] = {
      {"tuvir://localhost", "/index.html"},
      {"tuvir://localhost/", "/index.html"},
      {"tuvir://localhost/index.html", "/index.html"},
      {"tuvir://localhost/pomodoro.html?m=90", "/pomodoro.html"},
      {"tuvir://localhost/sticky.html?type=note&text=%D0%B0&target=t1", "/sticky.html"},
      {"tuvir://localhost/sticky.html#top", "/sticky.html"},
      {"tuvir://localhost/sticky.html?a=/x#/y", "/sticky.html"},
      {"tuvir://localhost/sticky", "/sticky.html"},         // second lookup
      {"tuvir://localhost/sticky.html/", "/sticky.html"},   // one trailing "/" dropped
      {"tuvir://localhost//sticky.html", "/sticky.html"},   // one leading "/" dropped
      {"tuvir://localhost/%73ticky.html", "/sticky.html"},  // percent-decoded
      {"tuvir://localhost/pomodoro?m=25", "/pomodoro.html"},
      // Whatever matches no page gets the link-entry page.
      {"tuvir://localhost/missing.js", "/index.html"},
      {"tuvir://localhost/Index.html", "/index.html"},
      {"tuvir://localhost/sticky.html//", "/index.html"},
      {"tuvir://localhost/%FF", "/index.html"},
      {"tuvir://localhost/../sticky.html", "/index.html"},
      {"tuvir://otherhost/sticky.html", "/index.html"},
      // The origin only as a whole, followed by "/" or the end.
      {"tuvir://localhoststicky", "/index.html"},
      {"tuvir://localhoststicky.html", "/index.html"},
      {"tuvir://localhost.evil/sticky.html", "/index.html"},
      {"tuvir://localhost:80/sticky.html", "/index.html"},
      {"https://localhost/sticky.html", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) expect_served(store, c);
}

// Brotli-compresses text into a buffer sized by BrotliEncoderMaxCompressedSize plus a margin; the
// encoder updates size in place to the bytes it wrote, and the buffer is cut to that.
Bytes compress(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A page folder with a subfolder and files that are not HTML.
class OtherPages : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so these buffers exist before pages_ and store_ are
  // built from them.
  Bytes index_ = compress("<!DOCTYPE html><p>вход</p>");
  Bytes docs_ = compress("  <html><p>docs</p></html>");
  Bytes svg_ = compress("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
  Bytes svg_xml_ = compress("<?xml version=\"1.0\"?><svg/>");
  Bytes json_ = compress("{\"a\": 1}");
  Bytes html_as_txt_ = compress("\n<!doctype HTML>\n<p>x</p>");
  Bytes upper_ = compress("plain words");
  // Begins with the PNG signature, so its type can only come from the bytes, since the .bin
  // extension gives none.
  Bytes png_ = compress("\x89PNG\r\n\x1a\nrest");
  const context::EmbeddedPage pages_[8] = {{"/index.html", index_}, {"/docs/index.html", docs_},
                                           {"/logo.svg", svg_},     {"/logo-xml.svg", svg_xml_},
                                           {"/data.json", json_},   {"/page.txt", html_as_txt_},
                                           {"/UPPER.HTML", upper_}, {"/picture.bin", png_}};
  const context::PageStore store_{pages_};
};

// Types are recognised from the decoded bytes: HTML after leading whitespace or with a lowercase
// doctype, SVG with or without an XML prologue, and PNG. Otherwise the extension decides, as for
// .json, and /UPPER.HTML holds plain words yet is served as text/html.
TEST_F(OtherPages, TypeIsSniffedFromTheBytesThenTakenFromTheExtension) {
  const Expected cases[] = {
      {"tuvir://localhost/docs", "/docs/index.html"},  // third lookup
      {"tuvir://localhost/docs/", "/docs/index.html"},
      {"tuvir://localhost/logo.svg", "/logo.svg", "image/svg+xml"},
      {"tuvir://localhost/logo-xml.svg", "/logo-xml.svg", "image/svg+xml"},
      {"tuvir://localhost/data.json", "/data.json", "application/json"},
      {"tuvir://localhost/page.txt", "/page.txt", "text/html"},
      {"tuvir://localhost/UPPER.HTML", "/UPPER.HTML", "text/html"},
      {"tuvir://localhost/picture.bin", "/picture.bin", "image/png"},
      {"tuvir://localhost/nothing.css", "/index.html", "text/html"},  // the fallback is sniffed
  };
  for (const auto& c : cases) expect_served(store_, c);
}

// With no /index.html to fall back on, a missing page answers 500 in plain text. The message names
// the decoded path without its leading slash or query, and an invalid percent-encoded byte shows
// as U+FFFD. A page that exists is still served.
TEST(ServePage, WithoutALinkEntryPageAnswers500) {
  const Bytes other = compress("<!DOCTYPE html>");
  const context::EmbeddedPage pages[] = {{"/other.html", other}};
  const context::PageStore store(pages);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tuvir://localhost", "asset not found: index.html"},
      {"tuvir://localhost/a/b.js?x", "asset not found: a/b.js"},
      {"tuvir://localhost/%D0%B0%FF", "asset not found: а\uFFFD"},
  };
  for (const auto& [url, message] : cases) {
    PageResponse r = serve_page(store, url);
    EXPECT_EQ(r.status, 500) << url;
    EXPECT_EQ(r.content_type, "text/plain") << url;
    EXPECT_EQ(text_of(r.body), message) << url;
  }
  EXPECT_EQ(serve_page(store, "tuvir://localhost/other").status, 200);
}

// index.html alone maps to the bare origin; every other relative address, with its query or
// fragment, is appended after the origin and a slash unchanged.
TEST(LocalPageAddress, ResolvesRelativePageUrlsAgainstTheOrigin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "tuvir://localhost"},
      {"pomodoro.html?m=45", "tuvir://localhost/pomodoro.html?m=45"},
      {"sticky.html?type=note&text=%D0%B0&target=t1",
       "tuvir://localhost/sticky.html?type=note&text=%D0%B0&target=t1"},
      {"sticky.html?type=system&text=a%2Bb",
       "tuvir://localhost/sticky.html?type=system&text=a%2Bb"},
      {"index.html?x=1", "tuvir://localhost/index.html?x=1"},
      {"pomodoro.html#end", "tuvir://localhost/pomodoro.html#end"},
  };
  for (const auto& [relative, address] : cases) {
    EXPECT_EQ(local_page_address(relative), address) << relative;
  }
}

// Round trip: every address a window opens must reach its own page through serve_page.
TEST(LocalPageAddress, EveryWindowAddressServesItsPage) {
  const auto store = context::PageStore::embedded();
  for (auto [relative, page] : {std::pair{"index.html", "/index.html"},
                                {"pomodoro.html?m=90", "/pomodoro.html"},
                                {"sticky.html?type=note&text=%D0%B0&target=t1", "/sticky.html"}}) {
    expect_served(store, {local_page_address(relative), page});
  }
}

}  // namespace
}  // namespace tuvir::shell
