#include "app/page_commands.hpp"

namespace tuvir::app {

bool handle_invoke(const shell::AppHandle& /*app*/, shell::Invocation& /*invocation*/) {
  // The page commands come with the page-command work; until then every name is unknown.
  return false;
}

}  // namespace tuvir::app
