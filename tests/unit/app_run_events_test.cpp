/*
 * Tests how the app answers shell run events, driving a fake shell backend through the AppTest
 * fixture and reading its log of window actions. Exit requests are only vetoed or let through, and
 * reopen and second-launch events queue a board task that run_board_tasks has to drain before any
 * window appears. A screen change moves the pomodoro widget and each open sticker to the place
 * worked out from the new primary monitor. The ready and exit events are expected to leave the log
 * empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_events.hpp"
#include "app/stickers.hpp"
#include "app/tray_menu.hpp"
#include "app_fixture.hpp"

namespace tuvir::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class RunEventsTest : public AppTest {};

// Only a request with no exit code is prevented, so an explicit code of 0, 1 or -1 goes through,
// and none of these cases may touch a window.
TEST_F(RunEventsTest, ExitRequestsWithoutACodeArePrevented) {
  const std::pair<std::optional<int>, bool> cases[] = {
      {std::nullopt, true}, {0, false}, {1, false}, {-1, false}};
  for (const auto& [code, prevented] : cases) {
    bool was_prevented = false;
    app::on_run_event(app, shell::ExitRequestedEvent(code, &was_prevented));
    EXPECT_EQ(was_prevented, prevented) << (code ? std::to_string(*code) : "none");
  }
  EXPECT_TRUE(shell->log.empty());
}

TEST_F(RunEventsTest, ReopenAndSecondLaunchShowTheBoardOrLinkEntry) {
  app::on_run_event(app, shell::ReopenEvent{.has_visible_windows = true});
  EXPECT_THAT(shell->log, IsEmpty()) << "the store is asked off the main thread";
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build setup"));

  // The launch arguments and working directory are not used. With no stored link, the open
  // link-entry window is closed and built again instead of being reused.
  app::on_second_instance(app, {"/usr/bin/tuvir-os-mac", "--anything"}, "/home");
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build setup", "close setup", "build setup"))
      << "the link-entry window is replaced";

  stored_link("https://board.example.ru/?u=1&sig=2");
  app::on_second_instance(app, {}, "");
  run_board_tasks();
  EXPECT_TRUE(shell->is_open("main"));
  EXPECT_FALSE(shell->is_open("setup"));
  // A false result means the user's close did not remove "main": the board stays as a hidden
  // window, and a reopen that reports no visible windows makes it visible again.
  ASSERT_FALSE(shell->user_close("main"));
  app::on_run_event(app, shell::ReopenEvent{.has_visible_windows = false});
  run_board_tasks();
  EXPECT_TRUE(shell->window("main").visible) << "the hidden board comes back";
}

TEST_F(RunEventsTest, AScreenChangeMovesTheWidgetAndEachStickerToItsPlace) {
  using Monitor = shell::Monitor;
  struct Case {
    const char* name;
    shell::Expected<std::optional<Monitor>> monitor;
    std::vector<std::string> moves;  // the widget's, then the stickers' in slots 3, 4 and 0
  };
  const Case cases[] = {
      {"smaller",
       std::optional(Monitor{1280, 720, 1.0}),
       {"move pomodoro 1018 44", "908 218", "908 100", "908 572"}},
      {"scaled",
       std::optional(Monitor{2880, 1800, 2.0}),
       {"move pomodoro 1178 44", "1068 398", "1068 280", "1068 752"}},
      // The primary monitor is now another one, right of the first.
      {"another primary",
       std::optional(Monitor{2560, 1440, 1.0, 1920, 0}),
       {"move pomodoro 4218 44", "4108 938", "4108 820", "4108 1292"}},
      {"no monitor",
       std::optional<Monitor>(),
       {"move pomodoro 60 48", "900 60", "900 60", "900 60"}},
      {"query failed",
       shell::error("no display"),
       {"move pomodoro 60 48", "900 60", "900 60", "900 60"}},
  };
  // Each case starts from a fresh backend. With the counter set to 3, the three stickers take
  // slots 3, 4 and 0. For "smaller", 1280x720 at scale 1 puts the widget at x 1280-262=1018, and
  // the stickers at x 1280-372=908 with y 720-148-118*3=218, 720-148-118*4=100 and 720-148=572.
  for (const auto& c : cases) {
    shell = FakeBackend::make();
    app = shell->handle();
    shell->monitor = std::optional(Monitor{1920, 1080, 1.0});
    app::on_run_event(app, shell::ScreenChangedEvent{});
    EXPECT_THAT(shell->log, IsEmpty()) << c.name << ": nothing open, nothing moved";

    ASSERT_TRUE(app.build_window({.label = "main", .content = shell::RemotePage{"https://b/"}}));
    app::on_tray_menu_event(app, {"f25"});
    app::testing::set_sticky_counter(3);
    for (int i = 0; i < 3; ++i) app::show_sticky(app, {.kind = "note", .text = "x", .target = {}});
    std::vector<std::string> stickers;
    for (const auto& options : shell->builds) {
      if (app::is_sticker_label(options.label)) stickers.push_back(options.label);
    }
    ASSERT_EQ(stickers.size(), 3u);
    shell->clear_log();

    shell->monitor = c.monitor;
    app::on_run_event(app, shell::ScreenChangedEvent{});
    std::vector<std::string> expected{c.moves[0]};
    for (std::size_t i = 0; i < stickers.size(); ++i)
      expected.push_back("move " + stickers[i] + " " + c.moves[i + 1]);
    EXPECT_THAT(shell->log, ElementsAreArray(expected)) << c.name;
  }
}

TEST_F(RunEventsTest, OtherEventsDoNothing) {
  app::on_run_event(app, shell::ReadyEvent{});
  app::on_run_event(app, shell::ExitEvent{});
  EXPECT_TRUE(shell->log.empty());
}

}  // namespace
}  // namespace tuvir::testing
