/*
 * Decides whether a page may call one command and, when it may, which grants allowed it. Local
 * callers pass at once for app commands unless the policy lists app commands. Otherwise a denial
 * entry that matches the caller refuses, and failing that the command needs at least one matching
 * grant. A grant matches when its origin fits the caller and any of its window or webview label
 * patterns fits the caller's labels.
 */
#include "shell/access_check.hpp"

#include <optional>
#include <variant>

#include "platform/url/url.hpp"

namespace tuvir::shell {
namespace {

// Commands with this prefix are built in and never take the local shortcut in check_access.
constexpr std::string_view kBuiltInPrefix = "plugin:";

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (context::label_matches(pattern, label)) return true;
  }
  return false;
}

bool origin_matches(const context::AccessGrant& grant, const Caller& caller,
                    const std::optional<platform::Url>& url) {
  // A local caller matches only LocalOrigin grants, and its URL is never looked at.
  if (caller.local) return std::holds_alternative<context::LocalOrigin>(grant.origin);
  const auto* remote = std::get_if<context::RemoteOrigin>(&grant.origin);
  // A remote caller whose URL failed to parse matches no grant at all, so it is always refused.
  return remote != nullptr && url && remote->pattern.matches(*url);
}

std::vector<const context::AccessGrant*> matching(const std::vector<context::AccessGrant>& grants,
                                                  const Caller& caller) {
  std::optional<platform::Url> url;
  // Parsed once per lookup rather than once per grant; it stays empty for local callers.
  if (!caller.local) url = platform::Url::parse(caller.url);
  std::vector<const context::AccessGrant*> found;
  for (const context::AccessGrant& grant : grants) {
    if (!origin_matches(grant, caller, url)) continue;
    // Either list is enough, so a grant with both lists empty never matches.
    if (any_label_matches(grant.window_patterns, caller.window_label) ||
        any_label_matches(grant.webview_patterns, caller.webview_label)) {
      found.push_back(&grant);
    }
  }
  return found;
}

}  // namespace

AccessDecision check_access(const context::AccessPolicy& policy, std::string_view command,
                            const Caller& caller) {
  AccessDecision decision;
  const bool built_in = command.starts_with(kBuiltInPrefix);
  if (!built_in && caller.local && !policy.lists_app_commands) {
    decision.allowed = true;
    return decision;
  }
  // Denials are checked first, so a matching denial wins even where a grant for the same command
  // would also match.
  if (auto denied = policy.denials.find(command); denied != policy.denials.end()) {
    if (!matching(denied->second, caller).empty()) {
      decision.refusal = "Command " + std::string(command) + " not allowed by ACL";
      return decision;
    }
  }
  if (auto granted = policy.grants.find(command); granted != policy.grants.end()) {
    decision.matched = matching(granted->second, caller);
    decision.allowed = !decision.matched.empty();
  }
  // A command with no grant entry, or none that matches, gets the same text as a denial.
  if (!decision.allowed)
    decision.refusal = "Command " + std::string(command) + " not allowed by ACL";
  return decision;
}

}  // namespace tuvir::shell
