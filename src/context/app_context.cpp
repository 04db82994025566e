#include "context/app_context.hpp"

namespace tuvir::context {

AppContext build_app_context(PageStore pages) {
  return AppContext{.settings = {}, .identity = {}, .pages = pages, .access_policy = {},
                    .default_window_icon = std::nullopt, .global_scripts = {}};
}

}  // namespace tuvir::context
