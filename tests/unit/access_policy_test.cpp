/*
 * Tests make_access_policy and label_matches. The policy is expected to grant exactly 97 plugin
 * commands, in fixed numbers per group, with no denials and no application commands. Each command
 * carries three grants in order: local pages, the board host, and every subdomain of the hosting
 * domain, all limited to the same window patterns. The compiled URL patterns must match only their
 * host over HTTPS on the default port, and the application context must build its policy from the
 * build's own hosts.
 */
#include "context/access_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>

#include "context/app_context.hpp"
#include "context/build_settings.hpp"
#include "platform/url/url.hpp"

namespace tuvir::context {
namespace {

TEST(AccessPolicy, GrantsExactlyTheNinetySevenBuiltInsByGroup) {
  const AccessPolicy policy = make_access_policy("doska.example.ru", "example.ru");
  EXPECT_FALSE(policy.lists_app_commands);
  EXPECT_TRUE(policy.denials.empty());
  EXPECT_EQ(policy.grants.size(), 97u);

  // The group is the text between the seven characters of "plugin:" and the bar; for
  // "plugin:window|close" the bar is at 13, so substr(7, 6) gives "window".
  std::map<std::string, int> per_group;
  for (const auto& [name, grants] : policy.grants) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    const std::size_t bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    ++per_group[name.substr(7, bar - 7)];
  }
  // The group counts add up to 97 (8+4+5+22+8+1+12+4+33), matching the total size checked above.
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 12},
                                                   {"webview", 4},
                                                   {"window", 33}}));
  for (const char* name :
       {"plugin:window|close", "plugin:window|hide", "plugin:window|show",
        "plugin:window|set_focus", "plugin:window|unminimize", "plugin:app|shell_version",
        "plugin:app|version", "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:tray|set_icon_with_as_template", "plugin:resources|close",
        "plugin:webview|internal_toggle_devtools", "plugin:path|resolve_directory"}) {
    EXPECT_TRUE(policy.grants.contains(name)) << name;
  }
  // Commands that move, resize, minimize or destroy windows, and all five application commands,
  // must stay outside the built-in grants.
  for (const char* name :
       {"plugin:window|minimize", "plugin:window|maximize", "plugin:window|destroy",
        "plugin:window|set_size", "plugin:window|set_position", "plugin:window|start_dragging",
        "save_board_link", "open_target", "pomodoro_done", "open_external", "reset_link"}) {
    EXPECT_FALSE(policy.grants.contains(name)) << name;
  }
}

TEST(AccessPolicy, EveryCommandHasTheSameThreeGrantsInOrder) {
  const AccessPolicy policy = make_access_policy("doska.example.ru", "example.ru");
  // Compared as a vector, so the patterns must also come in this order.
  const std::vector<std::string> windows{"main", "pomodoro", "setup", "sticky-*"};
  for (const auto& [name, grants] : policy.grants) {
    SCOPED_TRACE(name);
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin));
    ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(grants[1].origin));
    ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(grants[2].origin));
    EXPECT_EQ(std::get<RemoteOrigin>(grants[1].origin).pattern_text, "https://doska.example.ru/*");
    EXPECT_EQ(std::get<RemoteOrigin>(grants[2].origin).pattern_text, "https://*.example.ru/*");
    for (const AccessGrant& grant : grants) {
      EXPECT_EQ(grant.window_patterns, windows);
      EXPECT_TRUE(grant.webview_patterns.empty());
    }
  }
}

// The compiled pattern must check scheme, host and port. An explicit :443 counts as the default
// port, but 8443 and plain http do not. A host that only starts with the board host is not
// matched, and "*.example.ru" needs a real subdomain, so neither the bare domain nor
// "evilexample.ru" is covered.
TEST(AccessPolicy, CompiledPatternsMatchTheirHostsOnTheDefaultHttpsPort) {
  const AccessPolicy policy = make_access_policy("doska.example.ru", "example.ru");
  const auto& grants = policy.grants.at("plugin:window|close");
  const auto& board = std::get<RemoteOrigin>(grants[1].origin).pattern;
  const auto& hosting = std::get<RemoteOrigin>(grants[2].origin).pattern;
  struct Case {
    const char* url;
    bool board;
    bool hosting;
  };
  for (const Case& c : {
           Case{"https://doska.example.ru/b?u=1&sig=2#x", true, true},
           Case{"https://doska.example.ru:443/", true, true},
           Case{"https://other.example.ru/deep/path", false, true},
           Case{"https://example.ru/", false, false},
           Case{"http://doska.example.ru/", false, false},
           Case{"https://doska.example.ru:8443/", false, false},
           Case{"https://doska.example.ru.evil.test/", false, false},
           Case{"https://evilexample.ru/", false, false},
       }) {
    SCOPED_TRACE(c.url);
    const auto url = platform::Url::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(board.matches(*url), c.board);
    EXPECT_EQ(hosting.matches(*url), c.hosting);
  }
}

// Compares against the build constants rather than fixed text, so the test holds whatever hosts
// the build is configured with.
TEST(AccessPolicy, TheContextCarriesThePolicyOfTheBuildsHosts) {
  const AppContext ctx = build_app_context(PageStore::embedded());
  ASSERT_EQ(ctx.access_policy.grants.size(), 97u);
  const auto& grants = ctx.access_policy.grants.at("plugin:app|version");
  EXPECT_EQ(std::get<RemoteOrigin>(grants[1].origin).pattern_text,
            "https://" + std::string(build::kBoardHost) + "/*");
  EXPECT_EQ(std::get<RemoteOrigin>(grants[2].origin).pattern_text,
            "https://*." + std::string(build::kHostingDomain) + "/*");
}

// A pattern must cover the whole label, case-sensitively. The star matches any run of characters,
// including an empty one, so "*" matches "" and "sticky-*" matches "sticky-". Several stars and
// non-ASCII labels are covered too.
TEST(LabelMatches, WholeLabelGlobCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  for (const Case& c : {
           Case{"main", "main", true},
           Case{"main", "Main", false},
           Case{"main", "MAIN", false},
           Case{"main", "mainx", false},
           Case{"main", "mai", false},
           Case{"main", "", false},
           Case{"sticky-*", "sticky-", true},
           Case{"sticky-*", "sticky-18c2f0a1b2c3d4e5", true},
           Case{"sticky-*", "sticky", false},
           Case{"sticky-*", "Sticky-1", false},
           Case{"sticky-*", "xsticky-1", false},
           Case{"*", "", true},
           Case{"a*b*c", "aXXbYYc", true},
           Case{"a*b*c", "aXXbYY", false},
           Case{"*-*", "окно-стикер", true},
           Case{"ок*о", "окно", true},
           Case{"ок*о", "окна", false},
       }) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
  }
}

}  // namespace
}  // namespace tuvir::context
