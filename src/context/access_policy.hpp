#pragma once

// Which pages may call which shell commands: fixed when the application is built, checked by the
// shell before every command call from a page.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/url_pattern.hpp"

namespace tuvir::context {

// The pages of the application's local page origin (the embedded pages).
struct LocalOrigin {};
// Remote pages whose URL matches the pattern.
struct RemoteOrigin {
  std::string pattern_text;  // "https://doska.example/*"
  platform::UrlPattern pattern;
};

struct AccessGrant {
  std::variant<LocalOrigin, RemoteOrigin> origin;
  std::vector<std::string> window_patterns;   // globs over the calling page's window label
  std::vector<std::string> webview_patterns;  // the same for its web-view label
};

struct AccessPolicy {
  bool lists_app_commands = false;  // the application's own commands need no grant from local pages
  // By wire name ("plugin:window|close").
  std::map<std::string, std::vector<AccessGrant>, std::less<>> grants;
  std::map<std::string, std::vector<AccessGrant>, std::less<>> denials;
};

// The application's policy: the shell's default command set plus five window operations, each
// granted to the local pages and to the board site's pages (the board host and every subdomain of
// the hosting domain, over https) in the application's windows.
[[nodiscard]] AccessPolicy make_access_policy(std::string_view board_host,
                                              std::string_view hosting_domain);

// A label glob: "*" matches any run of code points, anything else itself; the whole label.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace tuvir::context
