#include "context/page_store.hpp"

namespace tuvir::context {

PageStore PageStore::embedded() { return PageStore({}); }

std::optional<std::vector<std::uint8_t>> PageStore::get(std::string_view) const {
  return std::nullopt;
}

}  // namespace tuvir::context
