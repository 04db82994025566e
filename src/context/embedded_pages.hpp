#pragma once

#include <span>

#include "context/page_store.hpp"

namespace tuvir::context {

// Every file of dist/, sorted by path; generated at build time.
extern const std::span<const EmbeddedPage> kEmbeddedPages;

}  // namespace tuvir::context
