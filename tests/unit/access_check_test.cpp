/*
 * Tests check_access against the policy made for the board host and hosting domain. Local callers
 * may call application commands freely unless the policy lists them, while the board page is
 * refused all of them. Built-in plugin commands need a grant whose origin and window pattern both
 * match the caller, and a matching denial overrides a grant.
 */
#include "shell/access_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tuvir::shell {
namespace {

// Built once as a function-local static and shared by the tests that only read it; the last test
// builds its own copy because it changes it.
const context::AccessPolicy& policy() {
  static const context::AccessPolicy p =
      context::make_access_policy("doska.example.ru", "example.ru");
  return p;
}

// Window and webview labels are the same, so only the window patterns decide a match.
Caller local(std::string window) {
  return Caller{
      .local = true, .url = "tuvir://localhost/", .window_label = window, .webview_label = window};
}
Caller remote(std::string url, std::string window = "main") {
  return Caller{
      .local = false, .url = std::move(url), .window_label = window, .webview_label = window};
}

// The board host on the default HTTPS port, with a query string, which both remote grants are
// expected to match.
constexpr const char* kBoard = "https://doska.example.ru/b?u=1&sig=2";
constexpr const char* kAppCommands[] = {"save_board_link", "open_target", "pomodoro_done",
                                        "open_external", "reset_link"};

// Besides the refusal, the exact refusal text is checked, and a refused call must list no matched
// grants.
TEST(AccessCheck, BoardSiteIsRefusedEveryApplicationCommandNamingIt) {
  for (const char* command : kAppCommands) {
    for (const char* window : {"main", "setup", "sticky-1"}) {
      const AccessDecision d = check_access(policy(), command, remote(kBoard, window));
      EXPECT_FALSE(d.allowed) << command << " in " << window;
      EXPECT_EQ(d.refusal, std::string("Command ") + command + " not allowed by ACL");
      EXPECT_TRUE(d.matched.empty());
    }
  }
}

TEST(AccessCheck, LocalPagesCallApplicationCommandsFromAnyWindowWithoutAGrant) {
  // Misspelled, unknown and trailing-space names are all expected to pass, so for local callers
  // the exact name does not affect the decision while the policy does not list application
  // commands.
  for (const char* command : {"save_board_link", "pomodoro_done", "open_target", "reset_link",
                              "no_such_command", "Save_board_link", "save_board_link "}) {
    for (const char* window : {"setup", "pomodoro", "sticky-5", "unknown", ""}) {
      const AccessDecision d = check_access(policy(), command, local(window));
      EXPECT_TRUE(d.allowed) << command << " in " << window;
      EXPECT_TRUE(d.refusal.empty());
      EXPECT_TRUE(d.matched.empty());
    }
  }
}

TEST(AccessCheck, BuiltInsByOriginAndWindow) {
  struct Case {
    const char* command;
    Caller caller;
    bool allowed;
    // For kBoard this is 2, since it fits both the board host grant and the wildcard hosting
    // grant; a local caller can match only the one local grant.
    std::size_t matched;  // grants that matched
  };
  const Case cases[] = {
      // Local pages in the application's windows.
      {"plugin:window|close", local("pomodoro"), true, 1},
      {"plugin:window|close", local("sticky-"), true, 1},
      {"plugin:window|close", local("sticky-18c2f0a1"), true, 1},
      {"plugin:app|version", local("setup"), true, 1},
      // Windows that no pattern covers.
      {"plugin:window|close", local("unknown"), false, 0},
      {"plugin:window|close", local("Main"), false, 0},
      {"plugin:window|close", local("mainx"), false, 0},
      {"plugin:window|close", local("sticky"), false, 0},
      {"plugin:window|close", remote(kBoard, "MAIN"), false, 0},
      // The board host matches both remote grants; another subdomain only the hosting one.
      {"plugin:window|close", remote(kBoard), true, 2},
      {"plugin:app|version", remote(kBoard), true, 2},
      {"plugin:app|version", remote("https://other.example.ru/x"), true, 1},
      // Uncovered remote pages.
      {"plugin:app|version", remote("http://doska.example.ru/b"), false, 0},
      {"plugin:app|version", remote("https://doska.example.ru:8443/b"), false, 0},
      {"plugin:app|version", remote("https://example.ru/"), false, 0},
      {"plugin:app|version", remote("https://doska.other.test/"), false, 0},
      {"plugin:app|version", remote("not a url"), false, 0},
      // Outside the 97, for everyone.
      {"plugin:window|minimize", local("main"), false, 0},
      {"plugin:window|minimize", remote(kBoard), false, 0},
      {"plugin:window|destroy", local("pomodoro"), false, 0},
      {"plugin:window|Close", local("pomodoro"), false, 0},
  };
  // SCOPED_TRACE labels each failure with the command, URL and window of its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.caller.url + " in " + c.caller.window_label);
    const AccessDecision d = check_access(policy(), c.command, c.caller);
    EXPECT_EQ(d.allowed, c.allowed);
    EXPECT_EQ(d.matched.size(), c.matched);
    // The refusal text must be empty exactly when the call is allowed.
    EXPECT_EQ(d.refusal,
              c.allowed ? "" : std::string("Command ") + c.command + " not allowed by ACL");
  }
}

// Once lists_app_commands is set, an application command needs a grant of its own. Copying the
// three grants of plugin:window|close is enough for setup, which their window patterns cover. A
// denial for local sticky windows then blocks sticky-1 even though a grant matches it, while
// pomodoro, outside the denial, is still allowed.
TEST(AccessCheck, ListedApplicationCommandsNeedAGrantAndDenialsWin) {
  context::AccessPolicy p = context::make_access_policy("doska.example.ru", "example.ru");
  p.lists_app_commands = true;
  EXPECT_FALSE(check_access(p, "save_board_link", local("setup")).allowed);
  p.grants["save_board_link"] = p.grants.at("plugin:window|close");
  EXPECT_TRUE(check_access(p, "save_board_link", local("setup")).allowed);

  p.denials["plugin:window|close"] = {context::AccessGrant{
      .origin = context::LocalOrigin{}, .window_patterns = {"sticky-*"}, .webview_patterns = {}}};
  EXPECT_FALSE(check_access(p, "plugin:window|close", local("sticky-1")).allowed);
  EXPECT_TRUE(check_access(p, "plugin:window|close", local("pomodoro")).allowed);
}

}  // namespace
}  // namespace tuvir::shell
