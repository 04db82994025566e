#include <gtest/gtest.h>

#include "app/run_events.hpp"
#include "app_fixture.hpp"

namespace tuvir::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RunEventsTest : public AppTest {};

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

  app::on_second_instance(app, {"/usr/bin/tuvir-os-mac", "--anything"}, "/home");
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build setup", "close setup", "build setup"))
      << "the link-entry window is replaced";

  stored_link("https://board.example.ru/?u=1&sig=2");
  app::on_second_instance(app, {}, "");
  run_board_tasks();
  EXPECT_TRUE(shell->is_open("main"));
  EXPECT_FALSE(shell->is_open("setup"));
  ASSERT_FALSE(shell->user_close("main"));
  app::on_run_event(app, shell::ReopenEvent{.has_visible_windows = false});
  run_board_tasks();
  EXPECT_TRUE(shell->window("main").visible) << "the hidden board comes back";
}

TEST_F(RunEventsTest, OtherEventsDoNothing) {
  app::on_run_event(app, shell::ReadyEvent{});
  app::on_run_event(app, shell::ExitEvent{});
  EXPECT_TRUE(shell->log.empty());
}

}  // namespace
}  // namespace tuvir::testing
