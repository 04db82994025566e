/*
 * Tests PageStore::embedded against the dist folder of the source tree. The store must list
 * exactly dist's files, and each must decode to that file's bytes. Pages must be UTF-8 HTML that
 * is smaller when stored, and lookups must need the exact path. Every get must decode into a new
 * buffer, and a stream that fails to decode must read as a missing page. dist_files builds the
 * expected map by walking dist recursively.
 */
#include "context/page_store.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tuvir::context {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// "/" + path inside dist/ → the file's bytes, read from the source tree.
std::map<std::string, Bytes> dist_files() {
  std::map<std::string, Bytes> files;
  const fs::path dist = fs::path(TUVIR_SOURCE_DIR) / "dist";
  // Directories and other non-regular entries are skipped; generic_string makes every separator
  // '/', matching the store's keys.
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + fs::relative(entry.path(), dist).generic_string()] =
        Bytes(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The explicit length means the buffer need not be NUL-terminated.
bool valid_utf8(const Bytes& b) {
  return g_utf8_validate_len(reinterpret_cast<const char*>(b.data()), b.size(), nullptr);
}

TEST(PageStore, HoldsEveryFileOfDistAndNothingElse) {
  const auto files = dist_files();
  const PageStore store = PageStore::embedded();

  std::vector<std::string> listed;
  for (const auto& page : store.list()) listed.emplace_back(page.path);
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : files) expected.push_back(path);
  // The order of list() is not relied on; it is sorted here, while the std::map keys are already
  // in order.
  std::ranges::sort(listed);
  EXPECT_EQ(listed, expected);
  // Also pins dist to exactly these three pages.
  EXPECT_EQ(expected, (std::vector<std::string>{"/index.html", "/pomodoro.html", "/sticky.html"}));

  for (const auto& [path, bytes] : files) {
    auto decoded = store.get(path);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(decoded->size(), bytes.size()) << path;
    EXPECT_TRUE(*decoded == bytes) << path << " differs from the file in dist/";
  }
}

TEST(PageStore, PagesAreUtf8HtmlDocumentsStoredCompressed) {
  const PageStore store = PageStore::embedded();
  for (const auto& page : store.list()) {
    auto decoded = store.get(page.path);
    ASSERT_TRUE(decoded) << page.path;
    std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    EXPECT_TRUE(text.starts_with("<!DOCTYPE html>")) << page.path;
    EXPECT_TRUE(valid_utf8(*decoded)) << page.path;
    // Strictly less: a page kept uncompressed would have equal sizes and fail here.
    EXPECT_LT(page.bytes.size(), decoded->size()) << page.path << " is not stored compressed";
  }
}

TEST(PageStore, FindsOnlyTheExactPath) {
  const PageStore store = PageStore::embedded();
  // Near misses of a real key, each differing by case, a slash, a suffix or whitespace, must all
  // miss.
  for (std::string_view key : {"index.html", "/Index.html", "/index.htm", "/index.html/",
                               "//index.html", "/index.html ", "", "/", "/index"}) {
    EXPECT_FALSE(store.get(key)) << '"' << key << '"';
  }
  EXPECT_TRUE(store.get("/index.html"));
}

TEST(PageStore, EveryGetDecodesAFreshBuffer) {
  const PageStore store = PageStore::embedded();
  auto first = store.get("/sticky.html");
  auto second = store.get("/sticky.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Equal contents at different addresses show that get decodes a new buffer on each call.
  EXPECT_NE(first->data(), second->data());
}

TEST(PageStore, AStreamThatDoesNotDecodeIsAMissingPage) {
  const auto valid = PageStore::embedded().list();
  // The first embedded page's stored bytes are known to decode; dropping their last byte gives a
  // truncated stream.
  const auto& good = valid.front().bytes;
  const Bytes truncated(good.begin(), good.end() - 1);
  const Bytes garbage = {'<', 'h', 't', 'm', 'l', '>', 0xff, 0xff, 0xff};
  // An empty byte range must also count as a stream that does not decode.
  const EmbeddedPage pages[] = {{"/good.html", good},
                                {"/truncated.html", truncated},
                                {"/garbage.html", garbage},
                                {"/empty.html", {}}};
  const PageStore store(pages);

  EXPECT_TRUE(store.get("/good.html"));
  for (std::string_view key : {"/truncated.html", "/garbage.html", "/empty.html"}) {
    EXPECT_FALSE(store.get(key)) << key;
  }
}

// policy_hashes must be empty for every path, whether known, missing or empty.
TEST(PageStore, HasNoPolicyHashes) {
  const PageStore store = PageStore::embedded();
  for (std::string_view path : {"/index.html", "/pomodoro.html", "/sticky.html", "/missing", ""}) {
    EXPECT_TRUE(store.policy_hashes(path).empty()) << path;
  }
}

}  // namespace
}  // namespace tuvir::context
