/*
 * Drives the board and link-entry windows through the fake shell: opening the board on a link,
 * what the board's navigation filter lets through, when an existing board is reused or rebuilt,
 * relinking, and choosing between board and link entry from the stored link. Most tests read the
 * fake's ordered log of window operations (build, close, show, focus, navigate) to check both
 * which steps ran and in what order. Window state between steps is set on the fake (user_close,
 * minimize, fail_load), and board tasks queued by menu or second-launch requests run only when
 * run_board_tasks is called.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/board_windows.hpp"
#include "app/run_events.hpp"
#include "app/texts.hpp"
#include "app/tray_menu.hpp"
#include "app_fixture.hpp"

namespace tuvir::testing {
namespace {

using app::MAIN_LABEL;
using app::SETUP_LABEL;
using ::testing::ElementsAre;

// Mixed-case host with u and sig query keys; the tests expect the board to hold its parsed form,
// with the host lowercased and the path and query kept.
constexpr std::string_view kLink = "https://Board.Example.ru/b?u=7&sig=abc";

// String copies of the label constants, used for the fake shell's window lookups.
const std::string main_label(MAIN_LABEL);
const std::string setup_label(SETUP_LABEL);

class BoardWindowsTest : public AppTest {
 protected:
  // The board window must already be open, because its navigation filter is read from the options
  // it was built with.
  bool navigates(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    return shell->window(main_label).options.navigation_filter(*parsed);
  }
};

// The log shows setup built, then main built, and only then setup closed, so link entry is still
// present while the board is being built.
TEST_F(BoardWindowsTest, BuildsTheBoardWindowOnTheParsedLinkAndClosesLinkEntry) {
  ASSERT_TRUE(app::show_login_window(app));
  ASSERT_TRUE(app::open_main_window(app, kLink));

  const auto& main = shell->window(main_label);
  // The page URL is the parsed link, not the text passed in: only the host's case changes.
  EXPECT_EQ(std::get<shell::RemotePage>(main.options.content).url,
            "https://board.example.ru/b?u=7&sig=abc");
  EXPECT_EQ(main.options.title, "Тувир ОС");
  EXPECT_EQ(main.options.inner_size.width, 1280);
  EXPECT_EQ(main.options.inner_size.height, 860);
  ASSERT_TRUE(main.options.min_inner_size);
  EXPECT_EQ(main.options.min_inner_size->width, 900);
  EXPECT_EQ(main.options.min_inner_size->height, 600);
  EXPECT_TRUE(main.options.center);
  EXPECT_TRUE(main.options.resizable);
  EXPECT_TRUE(main.options.decorations);
  EXPECT_FALSE(main.options.always_on_top);
  EXPECT_TRUE(main.options.focus);
  EXPECT_TRUE(main.handler) << "the close handler is attached after the build";
  EXPECT_FALSE(shell->is_open(setup_label));
  EXPECT_THAT(shell->log, ElementsAre("build setup", "build main", "close setup"));
}

// A link without a scheme fails before any window call, so the log, cleared after link entry was
// built, stays empty and the error is ERR_INCOMPLETE_LINK.
TEST_F(BoardWindowsTest, LinkThatDoesNotParseTouchesNoWindow) {
  ASSERT_TRUE(app::show_login_window(app));
  shell->clear_log();
  auto result = app::open_main_window(app, "board.example.ru/b?u=1&sig=2");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::ERR_INCOMPLETE_LINK);
  EXPECT_TRUE(shell->log.empty());
}

TEST_F(BoardWindowsTest, NavigationFilterKeepsTheLinksSchemeAndHost) {
  ASSERT_TRUE(app::open_main_window(app, kLink));
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://board.example.ru/other?x=1", true},
      {"https://BOARD.EXAMPLE.RU/", true},          // host case does not matter
      {"https://board.example.ru:8443/x", true},    // another port passes
      {"https://user:pw@board.example.ru/", true},  // user and password play no part
      {"http://board.example.ru/", false},          // no drop to plain http
      {"http://board.example.ru:443/", false},
      {"wss://board.example.ru/ws", false},
      {"tuvir://board.example.ru/", false},      // the local pages' scheme under the board's host
      {"https://sub.board.example.ru/", false},  // a subdomain
      {"https://example.ru/", false},            // the parent domain
      {"https://board.example.ru.evil.ru/", false},
      {"https://evil.ru/?board.example.ru", false},
      {"about:blank", false},  // no host
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigates(c.url), c.allowed) << c.url;
}

TEST_F(BoardWindowsTest, LinkWithoutAHostRefusesEveryNavigation) {
  struct Case {
    const char* link;
    const char* target;
  };
  // An empty host (file:) is no host: not even the link itself loads.
  const Case cases[] = {
      {"mailto:someone@board.example.ru", "mailto:someone@board.example.ru"},
      {"mailto:someone@board.example.ru", "https://board.example.ru/"},
      {"file:///home/u/x.html", "file:///home/u/x.html"},
      {"file:///home/u/x.html", "file:///etc/passwd"},
      {"file:///home/u/x.html", "file://localhost/etc/passwd"},
  };
  for (const auto& c : cases) {
    // Each case first closes the board left by the previous one; otherwise open_main_window would
    // reuse that board, and its filter would still follow the old link.
    if (auto main = app.get_window(MAIN_LABEL)) {
      ASSERT_TRUE(main->close());
    }
    ASSERT_TRUE(app::open_main_window(app, c.link)) << c.link;
    EXPECT_FALSE(navigates(c.target)) << c.link << " -> " << c.target;
  }
}

// A hidden board whose page loaded is only shown and focused. It keeps its old URL and host, and
// link entry stays open because nothing new was built.
TEST_F(BoardWindowsTest, HiddenBoardIsShownOnItsOwnPage) {
  ASSERT_TRUE(app::open_main_window(app, kLink));
  ASSERT_FALSE(shell->user_close(main_label)) << "the user's close hides the board";
  EXPECT_FALSE(shell->window(main_label).visible);
  ASSERT_TRUE(app::show_login_window(app));
  shell->clear_log();

  // The different link passed here is not loaded; only a rebuild would use it.
  ASSERT_TRUE(app::open_main_window(app, "https://other.example.ru/?u=1&sig=2"));
  EXPECT_THAT(shell->log, ElementsAre("show main", "focus main"));
  EXPECT_TRUE(shell->window(main_label).visible);
  EXPECT_EQ(shell->window(main_label).current_url, "https://board.example.ru/b?u=7&sig=abc");
  EXPECT_TRUE(shell->is_open(setup_label)) << "only a new board closes the link entry";
  EXPECT_TRUE(navigates("https://board.example.ru/x")) << "the old window keeps its host";
}

// A minimized board is not reused. It is closed and rebuilt on the new link, so the filter now
// follows the new host and refuses the old one.
TEST_F(BoardWindowsTest, MinimizedBoardIsReplacedByOneOnTheNewLink) {
  ASSERT_TRUE(app::open_main_window(app, kLink));
  shell->minimize(main_label);
  ASSERT_TRUE(app::show_login_window(app));
  shell->clear_log();

  ASSERT_TRUE(app::open_main_window(app, "https://other.example.ru/?u=1&sig=2"));
  EXPECT_THAT(shell->log, ElementsAre("close main", "build main", "close setup"));
  EXPECT_EQ(shell->window(main_label).current_url, "https://other.example.ru/?u=1&sig=2");
  EXPECT_TRUE(navigates("https://other.example.ru/"));
  EXPECT_FALSE(navigates("https://board.example.ru/"));
}

// Each row sets up a board state before a second open. A board whose load failed is rebuilt on the
// link passed in, whether it was shown, hidden or minimized. A board that loaded is only shown.
// When the load-state query itself fails, the board is reused as if it had loaded.
TEST_F(BoardWindowsTest, BoardThatFailedToLoadIsBuiltAgainOnTheLinkPassedIn) {
  struct Case {
    const char* name;
    bool hidden;
    bool minimized;
    bool failed;
    bool state_unknown;  // the load state query fails
    bool rebuilt;
  };
  const Case cases[] = {
      {"shown, its page loaded", false, false, false, false, false},
      {"hidden, its page loaded", true, false, false, false, false},
      {"shown, its load failed", false, false, true, false, true},
      {"hidden, its load failed", true, false, true, false, true},
      {"minimized, its load failed", false, true, true, false, true},
      {"its load state unknown", false, false, true, true, false},
  };
  const std::string other = "https://other.example.ru/?u=1&sig=2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake shell per row, so the windows and log of the previous row cannot leak into this
    // one.
    shell = FakeBackend::make();
    app = shell->handle();
    ASSERT_TRUE(app::open_main_window(app, kLink));
    if (c.hidden) {
      ASSERT_FALSE(shell->user_close(main_label));
    }
    if (c.minimized) shell->minimize(main_label);
    if (c.failed) shell->fail_load(main_label);
    // When set, the load-state query fails, which the last row expects to leave even a failed
    // board in place.
    shell->fail_load_failed = c.state_unknown;
    ASSERT_TRUE(app::show_login_window(app));
    shell->clear_log();

    ASSERT_TRUE(app::open_main_window(app, other));
    const auto& main = shell->window(main_label);
    EXPECT_TRUE(main.visible);
    if (c.rebuilt) {
      EXPECT_THAT(shell->log, ElementsAre("close main", "build main", "close setup"));
      EXPECT_EQ(main.current_url, other);
      EXPECT_TRUE(navigates("https://other.example.ru/x")) << "the new window keeps the new host";
      EXPECT_FALSE(shell->user_close(main_label)) << "the new board hides on the user's close";
    } else {
      EXPECT_THAT(shell->log, ElementsAre("show main", "focus main"));
      EXPECT_EQ(main.current_url, "https://board.example.ru/b?u=7&sig=abc");
      EXPECT_TRUE(shell->is_open(setup_label));
    }
  }
}

// The tray's open item and a second launch both load the stored link. A board that failed is
// rebuilt (it gets a new id) on that link, and asking again once it has loaded only shows and
// focuses the same window.
TEST_F(BoardWindowsTest, MenuAndSecondLaunchLoadTheStoredLinkIntoABoardThatFailed) {
  stored_link(std::string(kLink));
  const std::function<void()> reopen[] = {
      [&] { app::on_tray_menu_event(app, {"open"}); },
      [&] { app::on_second_instance(app, {}, "/"); },
  };
  for (const auto& ask : reopen) {
    app::show_board_or_login(app);
    shell->fail_load(main_label);
    const auto failed = shell->window(main_label).id;
    ask();
    // The request only queues a board task; nothing reaches the window until the queued tasks are
    // run here, as the worker would run them.
    run_board_tasks();
    const auto& main = shell->window(main_label);
    EXPECT_NE(main.id, failed) << "built again";
    EXPECT_EQ(main.current_url, "https://board.example.ru/b?u=7&sig=abc");

    const auto loaded = main.id;
    shell->clear_log();
    ask();
    run_board_tasks();
    EXPECT_EQ(shell->window(main_label).id, loaded) << "a board that loaded is only shown";
    EXPECT_THAT(shell->log, ElementsAre("show main", "focus main"));
  }
}

// When is_minimized cannot be read, the board counts as not minimized, so it is shown and focused
// rather than rebuilt.
TEST_F(BoardWindowsTest, MinimizedStateUnknownCountsAsNotMinimized) {
  ASSERT_TRUE(app::open_main_window(app, kLink));
  shell->fail_is_minimized = true;
  shell->clear_log();
  ASSERT_TRUE(app::open_main_window(app, kLink));
  EXPECT_THAT(shell->log, ElementsAre("show main", "focus main"));
}

// A minimized board is closed before the rebuild. If that build fails, the shell's error text is
// returned, no board remains open, and link entry is kept.
TEST_F(BoardWindowsTest, FailedBuildReturnsTheShellsTextAndKeepsLinkEntry) {
  ASSERT_TRUE(app::open_main_window(app, kLink));
  shell->minimize(main_label);
  ASSERT_TRUE(app::show_login_window(app));
  shell->fail_build.insert(main_label);

  auto result = app::open_main_window(app, kLink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "build of main failed");
  EXPECT_FALSE(shell->is_open(main_label)) << "the minimized board stays closed";
  EXPECT_TRUE(shell->is_open(setup_label));
}

// Each call builds a new setup window (new id) rather than reusing the old one. The checks pin its
// local page, fixed size, lack of a navigation filter and lack of a close handler, and the last
// check shows that a user close really closes it.
TEST_F(BoardWindowsTest, LinkEntryWindowIsReplacedAfresh) {
  ASSERT_TRUE(app::show_login_window(app));
  const auto first = shell->window(setup_label).id;
  ASSERT_TRUE(app::show_login_window(app));
  EXPECT_NE(shell->window(setup_label).id, first);

  const auto& setup = shell->window(setup_label);
  EXPECT_EQ(std::get<shell::LocalPage>(setup.options.content).relative_url, "index.html");
  EXPECT_EQ(setup.options.title, "Тувир ОС — вход");
  EXPECT_EQ(setup.options.inner_size.width, 520);
  EXPECT_EQ(setup.options.inner_size.height, 470);
  EXPECT_FALSE(setup.options.min_inner_size);
  EXPECT_TRUE(setup.options.center);
  EXPECT_FALSE(setup.options.resizable);
  EXPECT_TRUE(setup.options.focus);
  EXPECT_FALSE(setup.options.navigation_filter);
  EXPECT_FALSE(setup.handler);
  EXPECT_TRUE(shell->user_close(setup_label)) << "the user's close really closes link entry";
}

// Relinking closes the board, writes the stored item as empty and builds link entry. The empty
// item then reads back as no link, and a new link can open a board again.
TEST_F(BoardWindowsTest, RelinkForgetsTheLinkAndClosesTheBoard) {
  stored_link(std::string(kLink));
  app::show_board_or_login(app);
  ASSERT_TRUE(shell->is_open(main_label));
  shell->clear_log();

  ASSERT_TRUE(app::relink_board(app));
  EXPECT_THAT(shell->log, ElementsAre("close main", "build setup"));
  EXPECT_EQ(item(), "") << "the item is written empty, not deleted";
  EXPECT_FALSE(app::load_board_link());
  ASSERT_TRUE(app::open_main_window(app, "https://new.example.ru/?u=1&sig=2"));
  EXPECT_EQ(shell->window(main_label).current_url, "https://new.example.ru/?u=1&sig=2");
}

// A failed store write does not stop relinking from showing link entry, and the old link can still
// be read afterward.
TEST_F(BoardWindowsTest, RelinkWhoseStoreFailsStillOpensLinkEntry) {
  stored_link(std::string(kLink));
  store->fail_write = platform::SecretError{platform::SecretError::Kind::PlatformFailure, "x"};
  ASSERT_TRUE(app::relink_board(app));
  EXPECT_TRUE(shell->is_open(setup_label));
  // Absence is never cached: the item kept its old data, so the next load reads it again.
  EXPECT_EQ(app::load_board_link(), kLink);
}

// Which window opens depends on the stored link and on whether the call is the start-up one. A
// link that does not parse opens nothing from show_board_or_login but falls back to link entry at
// start, and white space alone counts as no link. In every row the stored item is left as it was.
TEST_F(BoardWindowsTest, ShowBoardOrLogin) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool at_start;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no link", std::nullopt, false, {"build setup"}},
      {"a link", std::string(kLink), false, {"build main"}},
      {"a link that does not parse", "not a link", false, {}},
      {"no link at start", std::nullopt, true, {"build setup"}},
      {"a link at start", std::string(kLink), true, {"build main"}},
      {"a link that does not parse at start", "not a link", true, {"build setup"}},
      {"white space only", " \t\n", true, {"build setup"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh store and fake shell; SetUp is run again so that the link store is
    // reset onto the new store.
    store = std::make_shared<MemoryCredentialStore>();
    SetUp();
    shell = FakeBackend::make();
    app = shell->handle();
    if (c.stored) stored_link(*c.stored);
    if (c.at_start) {
      app::show_board_or_login_at_start(app);
    } else {
      app::show_board_or_login(app);
    }
    EXPECT_EQ(shell->log, c.log);
    if (c.stored) {
      EXPECT_EQ(item(), *c.stored) << "the item is never lost";
    }
  }
}

// A close made by the application, unlike one made by the user, removes the board outright, so its
// label is free and a later open builds a new window.
TEST_F(BoardWindowsTest, ApplicationClosesOfTheBoardReallyClose) {
  ASSERT_TRUE(app::open_main_window(app, kLink));
  auto main = app.get_window(MAIN_LABEL);
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->close());
  EXPECT_FALSE(app.get_window(MAIN_LABEL));
  ASSERT_TRUE(app::open_main_window(app, kLink)) << "the label is free for a new board";
}

}  // namespace
}  // namespace tuvir::testing
