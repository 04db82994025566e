#include "shell/navigation_check.hpp"

#include <cstdio>
#include <exception>

#include "platform/url/url.hpp"

namespace tuvir::shell {

bool navigation_allowed(const NavigationFilter& filter, std::string_view target) {
  if (!filter) return true;
  // A filter keeps its window on some addresses: one that no parser here reads is not among them.
  auto url = platform::Url::parse(target);
  if (!url) return false;
  try {
    return filter(*url);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "navigation filter failed: %s\n", e.what());
  } catch (...) {
    std::fputs("navigation filter failed\n", stderr);
  }
  return false;
}

}  // namespace tuvir::shell
