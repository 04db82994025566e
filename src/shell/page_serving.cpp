#include "shell/page_serving.hpp"

namespace tuvir::shell {

PageResponse serve_page(const context::PageStore&, std::string_view) {
  return {.status = 500, .content_type = "text/plain", .headers = {}, .body = {}};
}

std::string local_page_address(std::string_view relative_url) {
  if (relative_url == "index.html") return std::string(kLocalOrigin);
  return std::string(kLocalOrigin) + "/" + std::string(relative_url);
}

}  // namespace tuvir::shell
