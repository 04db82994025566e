#pragma once

// Serving the page store under the local page origin, the same for every backend.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/page_store.hpp"

namespace tuvir::shell {

inline constexpr std::string_view kLocalScheme = "tuvir";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "tuvir://localhost";

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The answer to one request of a web view for a URL of the local scheme.
[[nodiscard]] PageResponse serve_page(const context::PageStore& pages,
                                      std::string_view request_url);

// The address a window loads for a relative page URL: "index.html" is the origin itself, any
// other reference is resolved against the origin.
[[nodiscard]] std::string local_page_address(std::string_view relative_url);

}  // namespace tuvir::shell
