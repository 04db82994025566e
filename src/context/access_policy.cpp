/*
 * Builds the fixed access policy: the 97 shell commands of nine groups, each named
 * "plugin:group|command" and each mapped to the same three grants. The grants cover the local
 * pages, https pages of the board host and https pages of subdomains of the hosting domain. Every
 * grant allows calls only from windows whose label matches main, pomodoro, setup or sticky-*.
 * Nothing is put in the denial list. The label glob used for those window patterns is also
 * exported as label_matches.
 */
#include "context/access_policy.hpp"

#include <array>
#include <span>
#include <stdexcept>

namespace tuvir::context {
namespace {

// Points into one of the constant arrays below, which live for the whole program.
struct CommandGroup {
  std::string_view group;
  std::span<const std::string_view> commands;
};

// The shell's default command set of each group, plus the five window operations that the
// application's pages and the board need.
constexpr std::array<std::string_view, 8> kApp = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "version",           "shell_version"};
constexpr std::array<std::string_view, 4> kEvent = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage = {"from_bytes", "from_path", "new", "rgba",
                                                    "size"};
constexpr std::array<std::string_view, 22> kMenu = {"append",
                                                    "create_default",
                                                    "get",
                                                    "insert",
                                                    "is_checked",
                                                    "is_enabled",
                                                    "items",
                                                    "new",
                                                    "popup",
                                                    "prepend",
                                                    "remove",
                                                    "remove_at",
                                                    "set_accelerator",
                                                    "set_as_app_menu",
                                                    "set_as_help_menu_for_nsapp",
                                                    "set_as_window_menu",
                                                    "set_as_windows_menu_for_nsapp",
                                                    "set_checked",
                                                    "set_enabled",
                                                    "set_icon",
                                                    "set_text",
                                                    "text"};
constexpr std::array<std::string_view, 8> kPath = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources = {"close"};
constexpr std::array<std::string_view, 12> kTray = {"get_by_id",
                                                    "new",
                                                    "remove_by_id",
                                                    "set_icon",
                                                    "set_icon_as_template",
                                                    "set_icon_with_as_template",
                                                    "set_menu",
                                                    "set_show_menu_on_left_click",
                                                    "set_temp_dir_path",
                                                    "set_title",
                                                    "set_tooltip",
                                                    "set_visible"};
constexpr std::array<std::string_view, 4> kWebview = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
constexpr std::array<std::string_view, 33> kWindow = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
    "title",
    // Added to the default set.
    "close", "hide", "set_focus", "show", "unminimize"};

constexpr std::array<CommandGroup, 9> kGroups = {{
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

// Exact labels for the fixed windows. The sticker pattern matches any label that starts with
// "sticky-", including "sticky-" alone.
constexpr std::array<std::string_view, 4> kWindowPatterns = {"main", "pomodoro", "setup",
                                                             "sticky-*"};

// Compiles the pattern or throws logic_error, so a host or domain that yields an invalid pattern
// makes policy construction fail.
RemoteOrigin remote(std::string text) {
  std::optional<platform::UrlPattern> pattern = platform::UrlPattern::compile(text);
  if (!pattern) throw std::logic_error("access policy URL pattern does not compile: " + text);
  return RemoteOrigin{.pattern_text = std::move(text), .pattern = std::move(*pattern)};
}

// Byte-wise: with "*" as the only wildcard, a literal run of UTF-8 matches only at code-point
// boundaries, so this is the same as matching code point by code point.
bool glob(std::string_view pattern, std::string_view label) {
  // Remember the last "*" and, on a mismatch, let it take one byte more.
  std::size_t p = 0, l = 0;
  // star is the position of the last "*" seen (npos before any). resume is the label index where
  // the text after that star is currently being tried.
  std::size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Record the star and first let it match nothing.
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Backtrack: the star takes one more label byte and the rest of the pattern is tried again.
      // For "a*b" against "axb", the star first matches nothing, 'b' fails against 'x', then the
      // star takes 'x' and 'b' matches.
      p = star + 1;
      l = ++resume;
    } else {
      // A mismatch with no earlier star cannot be recovered.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped first, so an empty label matches "", "*" and "**" alike; any other
  // pattern left over means no match.
  return p == pattern.size();
}

}  // namespace

AccessPolicy make_access_policy(std::string_view board_host, std::string_view hosting_domain) {
  // The same window list is copied into each of the three grants.
  const std::vector<std::string> windows(kWindowPatterns.begin(), kWindowPatterns.end());
  std::vector<AccessGrant> grants;
  grants.push_back({.origin = LocalOrigin{}, .window_patterns = windows, .webview_patterns = {}});
  grants.push_back({.origin = remote("https://" + std::string(board_host) + "/*"),
                    .window_patterns = windows,
                    .webview_patterns = {}});
  grants.push_back({.origin = remote("https://*." + std::string(hosting_domain) + "/*"),
                    .window_patterns = windows,
                    .webview_patterns = {}});

  AccessPolicy policy;
  policy.lists_app_commands = false;
  for (const CommandGroup& group : kGroups) {
    for (std::string_view command : group.commands) {
      // The group prefix keeps same-named commands apart, such as "new" in image, menu and tray
      // ("plugin:menu|new").
      std::string name = "plugin:" + std::string(group.group) + "|" + std::string(command);
      // Each name gets its own copy of the three grants.
      policy.grants.emplace(std::move(name), grants);
    }
  }
  return policy;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  return glob(pattern, label);
}

}  // namespace tuvir::context
