/*
 * Finds a page by a linear scan for an exact path, then Brotli-decodes its bytes into a fresh
 * buffer on every request.
 */
#include "context/page_store.hpp"

#include <algorithm>

#include "context/embedded_pages.hpp"
#include "platform/brotli.hpp"

namespace tuvir::context {

PageStore PageStore::embedded() {
  return PageStore(kEmbeddedPages);
}

std::optional<std::vector<std::uint8_t>> PageStore::get(std::string_view key) const {
  auto page = std::ranges::find(pages_, key, &EmbeddedPage::path);
  if (page == pages_.end()) return std::nullopt;
  return platform::brotli_decode(page->bytes);
}

}  // namespace tuvir::context
