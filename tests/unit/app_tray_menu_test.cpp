/*
 * Tests the tray menu and the setup step that builds it. setup_app creates the items, separators,
 * menu, icon image and tray icon, and fails with nothing opened if any of these fails. On success
 * it starts two workers, readies the board view once, and leaves the first window to a board task
 * that run_board_tasks drains after the store answers. Menu clicks go through on_tray_menu_event
 * by exact id and open or stop the pomodoro widget, hide or mute stickers, open or relink the
 * board, or request an exit. Board-task results show up in the fake backend's log, menu items,
 * exit requests and store read counts.
 */
#include <gtest/gtest.h>

#include "app/run_events.hpp"
#include "app/tray_menu.hpp"
#include "app_fixture.hpp"

namespace tuvir::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TrayMenuTest : public AppTest {
 protected:
  void click(const std::string& id) { app::on_tray_menu_event(app, shell::MenuEvent{id}); }
  // The setup step and its first window, as when the store has answered.
  void start() {
    // setup_app only queues the store lookup, so the first window appears only after the board
    // tasks run.
    ASSERT_TRUE(app::setup_app(app));
    run_board_tasks();
  }

  // Throws instead of returning a default, so a missing or renamed id fails the test outright.
  [[nodiscard]] const FakeBackend::FakeMenuItem& item(const std::string& id) const {
    for (const auto& it : shell->menu_items) {
      if (it.id == id) return it;
    }
    throw std::runtime_error("no menu item " + id);
  }

  void open_stickers(std::initializer_list<const char*> labels) {
    for (const char* label : labels) {
      shell::WindowOptions options;
      options.label = label;
      options.content = shell::LocalPage{"sticky.html"};
      ASSERT_TRUE(app.build_window(options));
    }
  }
};

TEST_F(TrayMenuTest, SetupBuildsTheMenuExactly) {
  ASSERT_TRUE(app::setup_app(app));

  ASSERT_EQ(shell->menus.size(), 1u);
  std::vector<std::string> shown;
  // The fake hands out menu handles starting at 1, so handle-1 indexes menu_items.
  for (auto handle : shell->menus[0]) {
    const auto& entry = shell->menu_items.at(handle - 1);
    shown.push_back(entry.separator ? "---"
                                    : entry.id + "|" + entry.label + (entry.enabled ? "" : "|off"));
  }
  EXPECT_THAT(
      shown,
      ElementsAre("open|Открыть доску", "---", "f25|🍅 Фокус 25 минут", "f45|🍅 Фокус 45 минут",
                  "f90|🍅 Фокус 90 минут", "fstop|⏹ Остановить таймер|off", "---",
                  "nhide|🙈 Скрыть уведомления сейчас", "ntoggle|🔔 Уведомления: вкл / выкл",
                  "relink|Сменить ссылку доски…", "quit|Выйти из Тувир ОС"));

  // The byte lengths catch look-alike characters (three dots for "…", a variation selector).
  const std::pair<const char*, std::size_t> bytes[] = {
      {"open", 25},  {"f25", 29},     {"f45", 29},    {"f90", 29},  {"fstop", 37},
      {"nhide", 53}, {"ntoggle", 46}, {"relink", 41}, {"quit", 31},
  };
  // Checking byte sizes catches characters that look alike. "Открыть доску" is 12 two-byte
  // Cyrillic letters plus one space, which makes 25.
  for (const auto& [id, size] : bytes) EXPECT_EQ(item(id).label.size(), size) << id;

  ASSERT_TRUE(shell->tray);
  EXPECT_TRUE(shell->tray->menu_on_left_click);
  EXPECT_EQ(shell->tray->menu.handle(), 1u);
  EXPECT_TRUE(shell->tray->on_menu_event);
  ASSERT_TRUE(app::stop_item());
  EXPECT_EQ(shell->menu_items.at(app::stop_item()->handle() - 1).id, "fstop");
  // Two spawned workers: one for the first window's lookup and one for the feed.
  EXPECT_EQ(shell->spawned.size(), 2u) << "the first window's worker and the feed";
}

TEST_F(TrayMenuTest, SetupOpensTheFirstWindowWhenTheStoreAnswers) {
  ASSERT_TRUE(app::setup_app(app));
  EXPECT_THAT(shell->log, IsEmpty()) << "the setup step does not wait for the store";
  EXPECT_EQ(store->reads, 0) << "the store is asked on a worker, not on the main thread";
  run_board_tasks();
  EXPECT_EQ(store->reads, 1);
  EXPECT_THAT(shell->log, ElementsAre("build setup"));

  SetUp();
  shell = FakeBackend::make();
  app = shell->handle();
  stored_link("https://board.example.ru/?u=1&sig=2");
  ASSERT_TRUE(app::setup_app(app));
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build main"));

  SetUp();
  shell = FakeBackend::make();
  app = shell->handle();
  // At start, a stored value that is not a usable link opens link entry, just as a missing one
  // does.
  stored_link("not a link");
  ASSERT_TRUE(app::setup_app(app));
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build setup")) << "at start, link entry is the fallback";
}

TEST_F(TrayMenuTest, SetupFailsOnEachBrokenStep) {
  // Pointers to the backend's failure flags let one loop break each setup step in turn, each on a
  // fresh backend.
  const std::pair<const char*, bool FakeBackend::*> steps[] = {
      {"menu item", &FakeBackend::fail_menu_item}, {"separator", &FakeBackend::fail_separator},
      {"menu", &FakeBackend::fail_menu},           {"icon picture", &FakeBackend::fail_image},
      {"tray icon", &FakeBackend::fail_tray},
  };
  for (const auto& [name, flag] : steps) {
    SCOPED_TRACE(name);
    shell = FakeBackend::make();
    app = shell->handle();
    (*shell).*flag = true;
    EXPECT_FALSE(app::setup_app(app));
    EXPECT_THAT(shell->log, IsEmpty()) << "no window opens";
    EXPECT_THAT(shell->spawned, IsEmpty()) << "the feed does not start";
    EXPECT_THAT(shell->remote_preparations, IsEmpty()) << "no board view is readied";
  }
}

// The board's view is readied while the store is asked, once, for the first window of the run;
// the shell drops it when that window is the link entry. Later requests build as they always did.
TEST_F(TrayMenuTest, SetupReadiesTheBoardViewWhileTheStoreIsAsked) {
  // The board view is readied once, with argument 0, during setup and before the store is read.
  // Later open, second-launch and reopen requests only show and focus the board, and never ask for
  // another preparation.
  stored_link("https://board.example.ru/?u=1&sig=2");
  ASSERT_TRUE(app::setup_app(app));
  EXPECT_THAT(shell->remote_preparations, ElementsAre(0u)) << "asked before any window is built";
  EXPECT_EQ(store->reads, 0) << "the preparation does not wait for the store";
  EXPECT_EQ(shell->spawned.size(), 2u) << "nor the store for the preparation";
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build main"));

  click("relink");
  run_board_tasks();
  // The link is written straight into the store after relink. The board link store is then reset
  // so that the next lookup reads it again instead of keeping its earlier answer.
  store->items[{"ru.velmor.tuviros", "board_link"}] = "https://board.example.ru/?u=1&sig=2";
  app::testing::reset_board_link_store(store);
  shell->clear_log();
  click("open");
  run_board_tasks();
  app::on_second_instance(app, {}, "");
  run_board_tasks();
  app::on_run_event(app, shell::ReopenEvent{});
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build main", "close setup", "show main", "focus main",
                                      "show main", "focus main"));
  EXPECT_THAT(shell->remote_preparations, ElementsAre(0u)) << "only the start asks";
}

// The widget sits 262 logical pixels left of the right edge and 44 below the top. For 2560 at
// scale 1.25 that is 2048-262=1786. The origin is scaled the same way: (-2880,2160) at scale 2
// gives -1440+1178=-262 and 1080+44=1124. With no monitor, or a failed query, the widget falls
// back to 60,48.
TEST_F(TrayMenuTest, PomodoroPosition) {
  using Monitor = shell::Monitor;
  struct Case {
    const char* name;
    shell::Expected<std::optional<Monitor>> monitor;
    double x, y;
  };
  const Case cases[] = {
      {"retina", std::optional<Monitor>(Monitor{2880, 1800, 2.0}), 1178, 44},
      {"full hd", std::optional<Monitor>(Monitor{1920, 1080, 1.0}), 1658, 44},
      {"fractional scale", std::optional<Monitor>(Monitor{2560, 1440, 1.25}), 1786, 44},
      // A primary monitor right of another, or below it (origin in pixels, here at scale 2).
      {"right of another", std::optional<Monitor>(Monitor{1920, 1080, 1.0, 1920, 0}), 3578, 44},
      {"below, scaled", std::optional<Monitor>(Monitor{2880, 1800, 2.0, -2880, 2160}), -262, 1124},
      {"no monitor", std::optional<Monitor>(), 60, 48},
      {"query failed", shell::error("no display"), 60, 48},
  };
  for (const auto& c : cases) {
    auto position = app::pomodoro_position(c.monitor);
    EXPECT_DOUBLE_EQ(position.x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(position.y, c.y) << c.name;
  }
}

TEST_F(TrayMenuTest, FocusItemsOpenTheWidgetAndEnableStop) {
  start();
  shell->monitor = std::optional<shell::Monitor>(shell::Monitor{2880, 1800, 2.0});
  click("f25");
  ASSERT_TRUE(shell->is_open("pomodoro"));
  EXPECT_TRUE(item("fstop").enabled);

  const auto& options = shell->window("pomodoro").options;
  EXPECT_EQ(std::get<shell::LocalPage>(options.content).relative_url, "pomodoro.html?m=25");
  EXPECT_EQ(options.title, "");
  EXPECT_EQ(options.inner_size.width, 238);
  EXPECT_EQ(options.inner_size.height, 96);
  ASSERT_TRUE(options.position);
  EXPECT_EQ(options.position->x, 1178);
  EXPECT_EQ(options.position->y, 44);
  EXPECT_FALSE(options.center);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.decorations);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_FALSE(options.focus);
  EXPECT_FALSE(options.shadow);
  EXPECT_TRUE(options.visible);
  EXPECT_EQ(options.role, shell::WindowRole::Utility);
  EXPECT_TRUE(options.skip_taskbar);
  EXPECT_FALSE(options.accepts_focus);
  EXPECT_TRUE(options.all_workspaces);
  ASSERT_TRUE(options.background);
  EXPECT_EQ(options.background->red, 0x12);

  shell->clear_log();
  click("f45");
  // A second focus click closes the widget and builds it again, with the new minutes in the URL,
  // at the same place.
  EXPECT_THAT(shell->log, ElementsAre("close pomodoro", "build pomodoro"));
  EXPECT_EQ(std::get<shell::LocalPage>(shell->window("pomodoro").options.content).relative_url,
            "pomodoro.html?m=45");
  EXPECT_EQ(shell->window("pomodoro").options.position->x, 1178);
  EXPECT_TRUE(item("fstop").enabled);

  click("f90");
  EXPECT_EQ(std::get<shell::LocalPage>(shell->window("pomodoro").options.content).relative_url,
            "pomodoro.html?m=90");
}

TEST_F(TrayMenuTest, StopClosesTheWidgetAndGreysItself) {
  start();
  click("f25");
  shell->clear_log();
  click("fstop");
  EXPECT_THAT(shell->log, ElementsAre("close pomodoro"));
  EXPECT_FALSE(item("fstop").enabled);

  click("f25");
  // The stop item only follows clicks. After the user closes the widget it stays enabled, and
  // clicking it then closes nothing but still greys it.
  ASSERT_TRUE(shell->user_close("pomodoro"));
  EXPECT_TRUE(item("fstop").enabled) << "the item is not tied to the window";
  shell->clear_log();
  click("fstop");
  EXPECT_THAT(shell->log, IsEmpty());
  EXPECT_FALSE(item("fstop").enabled);
}

// The stop item is enabled even when the widget fails to build.
TEST_F(TrayMenuTest, FocusItemsWorkWhenTheWidgetCannotBeBuilt) {
  start();
  shell->fail_build.insert("pomodoro");
  click("f25");
  EXPECT_FALSE(shell->is_open("pomodoro"));
  EXPECT_TRUE(item("fstop").enabled);
}

// Hiding closes every "sticky-" window, leaves other labels such as "stickyx" and the setup window
// open, and does not mute anything.
TEST_F(TrayMenuTest, HideClosesEveryStickerAndOnlyStickers) {
  start();
  open_stickers(
      {"sticky-", "sticky-18867251edfa0000", "sticky-x", "sticky", "Sticky-1", "stickyx"});
  click("nhide");
  EXPECT_FALSE(shell->is_open("sticky-"));
  EXPECT_FALSE(shell->is_open("sticky-18867251edfa0000"));
  EXPECT_FALSE(shell->is_open("sticky-x"));
  EXPECT_TRUE(shell->is_open("sticky"));
  EXPECT_TRUE(shell->is_open("Sticky-1"));
  EXPECT_TRUE(shell->is_open("stickyx"));
  EXPECT_TRUE(shell->is_open("setup"));
  EXPECT_TRUE(app::NOTIFY_ENABLED);
}

// Turning notifications off closes every open sticker. Turning them back on closes nothing and
// shows one system sticker whose text is percent-encoded into its URL.
TEST_F(TrayMenuTest, ToggleTurnsStickersOffAndOn) {
  start();
  open_stickers({"sticky-1", "sticky-2"});
  click("ntoggle");
  EXPECT_FALSE(app::NOTIFY_ENABLED);
  EXPECT_FALSE(shell->is_open("sticky-1"));
  EXPECT_FALSE(shell->is_open("sticky-2"));

  open_stickers({"sticky-3"});
  const std::size_t builds_before = shell->builds.size();
  click("ntoggle");
  EXPECT_TRUE(app::NOTIFY_ENABLED);
  EXPECT_TRUE(shell->is_open("sticky-3")) << "turning on closes nothing";
  ASSERT_EQ(shell->builds.size(), builds_before + 1) << "the turning-on notice appears";
  const auto& notice = shell->builds.back();
  EXPECT_TRUE(notice.label.starts_with("sticky-")) << notice.label;
  EXPECT_TRUE(shell->is_open(notice.label));
  EXPECT_EQ(std::get<shell::LocalPage>(notice.content).relative_url,
            "sticky.html?type=system&text=%D0%A3%D0%B2%D0%B5%D0%B4%D0%BE%D0%BC%D0%BB%D0%B5%D0%BD"
            "%D0%B8%D1%8F%20%D0%B2%D0%BA%D0%BB%D1%8E%D1%87%D0%B5%D0%BD%D1%8B");
}

TEST_F(TrayMenuTest, OpenShowsTheBoardOrLinkEntry) {
  start();
  ASSERT_TRUE(shell->user_close("setup"));
  shell->clear_log();
  click("open");
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("build setup"));

  stored_link("https://board.example.ru/?u=1&sig=2");
  app::testing::reset_board_link_store(store);
  shell->fail_build.insert("main");
  shell->clear_log();
  click("open");
  run_board_tasks();
  // When the board window cannot be built, only the failure is logged: link entry is not opened in
  // its place.
  EXPECT_THAT(shell->log, ElementsAre("build-failed main")) << "no fallback to link entry";
}

// While the store has not answered (a keyring prompt the user has not answered yet), the menu goes
// on working, and further clicks on "open" add nothing to the request that waits.
TEST_F(TrayMenuTest, ClicksWhileTheStoreWaits) {
  stored_link("https://board.example.ru/?u=1&sig=2");
  ASSERT_TRUE(app::setup_app(app));
  // The second "open" merges into the lookup that is already waiting. "f25" needs no store answer,
  // so the widget is built at once.
  click("open");
  click("open");
  click("f25");
  EXPECT_THAT(shell->log, ElementsAre("build pomodoro")) << "the focus timer does not wait";
  EXPECT_EQ(store->reads, 0);

  run_board_tasks();
  EXPECT_EQ(store->reads, 1) << "one lookup";
  EXPECT_THAT(shell->log, ElementsAre("build pomodoro", "build main")) << "one board window";

  ASSERT_FALSE(shell->user_close("main"));
  shell->clear_log();
  click("open");
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("show main", "focus main"))
      << "a click after the answer shows the board again";

  // A request behind another kind of board task is not dropped: "open" after "relink" runs.
  shell->clear_log();
  // Requests of different kinds queue in order. "open" shows the board, "relink" closes it and
  // opens link entry, and the second "open" then finds no usable link and replaces link entry.
  click("open");
  click("relink");
  click("open");
  run_board_tasks();
  EXPECT_THAT(shell->log, ElementsAre("show main", "focus main", "close main", "build setup",
                                      "close setup", "build setup"));
}

TEST_F(TrayMenuTest, RelinkAndQuit) {
  stored_link("https://board.example.ru/?u=1&sig=2");
  start();
  // Relink waits for the store before it closes the board. Afterwards the fixture's item() reads
  // back empty, and quit asks the shell to exit with code 0.
  click("relink");
  EXPECT_TRUE(shell->is_open("main")) << "the board closes after the store has answered";
  run_board_tasks();
  EXPECT_FALSE(shell->is_open("main"));
  EXPECT_TRUE(shell->is_open("setup"));
  EXPECT_EQ(AppTest::item(), "");

  click("quit");
  EXPECT_THAT(shell->exit_requests, ElementsAre(0));
}

TEST_F(TrayMenuTest, UnknownIdsDoNothing) {
  start();
  shell->clear_log();
  // Ids must match exactly: case, stray spaces and newlines all count. Unknown ids change nothing,
  // request no exit and leave notifications on.
  for (const char* id : {"Open", "f30", "", "quit ", "FSTOP", "relink\n"}) click(id);
  EXPECT_THAT(shell->log, IsEmpty());
  EXPECT_THAT(shell->exit_requests, IsEmpty());
  EXPECT_TRUE(app::NOTIFY_ENABLED);
}

}  // namespace
}  // namespace tuvir::testing
