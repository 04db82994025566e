#pragma once

// The shell's access check of one command call from a page, against the policy of the context.

#include <string>
#include <string_view>
#include <vector>

#include "context/access_policy.hpp"

namespace tuvir::shell {

struct Caller {
  bool local = false;  // served from the local page origin (or another scheme the shell serves)
  std::string url;     // the calling page's URL
  std::string window_label;
  std::string webview_label;
};

struct AccessDecision {
  bool allowed = false;
  std::vector<const context::AccessGrant*> matched;  // the grants that allowed it
  std::string refusal;  // "Command {} not allowed by ACL" when refused
};

[[nodiscard]] AccessDecision check_access(const context::AccessPolicy& policy,
                                          std::string_view command, const Caller& caller);

}  // namespace tuvir::shell
