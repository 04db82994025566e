#pragma once

// The decision on one navigation of a window's web view, the same for every backend.

#include <string_view>

#include "shell/window.hpp"

namespace tuvir::shell {

// True lets the navigation to `target` (the address as the web view has it) proceed. Without a
// filter every navigation does; with one, a target that does not parse is refused, and so is one
// whose filter throws.
[[nodiscard]] bool navigation_allowed(const NavigationFilter& filter, std::string_view target);

}  // namespace tuvir::shell
