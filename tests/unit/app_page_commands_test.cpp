/*
 * Exercises handle_invoke, the dispatcher for commands sent by pages, against the fake shell, an
 * in-memory link store and a recording process starter. Each call builds an Invocation whose
 * Responder writes into a shared Answer, so a test can see whether the command was claimed, how
 * many times it was answered, and with what. Commands that use the store are answered only when
 * the queued board tasks run: call runs those tasks at once, while start_call stops before them so
 * that the ordering can be seen. The sections cover dispatch and argument errors, then
 * save_board_link, open_target, pomodoro_done, open_external and reset_link.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/board_windows.hpp"
#include "app/page_commands.hpp"
#include "app/texts.hpp"
#include "app/tray_menu.hpp"
#include "app_fixture.hpp"

namespace tuvir::testing {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Started = std::pair<std::string, std::vector<std::string>>;

// Collects what one invocation was answered. answers counts Responder calls, so a reply that is
// missing or doubled can be detected.
struct Answer {
  bool handled = false;
  int answers = 0;
  bool ok = false;
  Json value;

  // "null" for success, "error: <text>" for a failure, "unanswered".
  [[nodiscard]] std::string text() const {
    // Checked first, so a command that never replied reads as unanswered rather than as a failure.
    if (answers == 0) return "unanswered";
    if (ok) return value.dump();
    // A failure whose value is not a string is reported without text, instead of calling get on a
    // value that is not a string.
    return value.is_string() ? "error: " + value.get<std::string>() : "error (no text)";
  }
};

// Success carries a JSON null, which dumps as the text null.
const std::string OK = "null";
std::string err(std::string_view text) {
  return "error: " + std::string(text);
}

class PageCommandsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Replaces process starts with a recorder that reports success, so no sound or opener really
    // runs and each start is kept in started as its program and arguments.
    app::testing::set_process_starter(
        [this](std::string_view program, const std::vector<std::string>& args) {
          started.emplace_back(std::string(program), args);
          return true;
        });
  }
  // Cleared on teardown, because the recorder captures this fixture.
  void TearDown() override { app::testing::set_process_starter({}); }

  // A new run for the next case of a table: no link, no windows, no menu.
  void restart() {
    // The store and the shell are replaced before SetUp runs, because SetUp resets the link store
    // onto whatever store is current.
    store = std::make_shared<MemoryCredentialStore>();
    shell = FakeBackend::make();
    app = shell->handle();
    SetUp();
  }

  // The call, and the board tasks it queued, as the worker runs them.
  Answer call(std::string command, std::variant<Json, std::vector<std::uint8_t>> payload) {
    // The Answer is copied out only after the queued board tasks have run, so it holds the final
    // reply.
    auto answer = start_call(std::move(command), std::move(payload));
    run_board_tasks();
    return *answer;
  }

  // The call alone: what the page has been answered before any board task ran.
  std::shared_ptr<Answer> start_call(std::string command,
                                     std::variant<Json, std::vector<std::uint8_t>> payload) {
    auto answer = std::make_shared<Answer>();
    shell::Invocation invocation{std::move(command), std::move(payload),
                                 shell::Responder([answer](bool ok, Json value) {
                                   ++answer->answers;
                                   answer->ok = ok;
                                   answer->value = std::move(value);
                                 }),
                                 std::nullopt};
    // false when the name is not one of the commands; such invocations are left unanswered.
    answer->handled = app::handle_invoke(app, invocation);
    return answer;
  }

  // The board window as it stands; the test fails if it is not open.
  [[nodiscard]] std::string main_url() const {
    // Returns a marker instead of failing, so a missing board shows up as a URL mismatch.
    if (!shell->is_open("main")) return "(no board window)";
    return shell->window("main").current_url;
  }

  // The page of the sticker built `index`-th; "(not a sticker)" for another window.
  [[nodiscard]] std::string sticker_page(std::size_t index) const {
    // at throws when fewer than index + 1 windows have been built.
    const auto& options = shell->builds.at(index);
    if (!app::is_sticker_label(options.label)) return "(not a sticker)";
    return std::get<shell::LocalPage>(options.content).relative_url;
  }

  [[nodiscard]] std::vector<std::string> built_labels() const {
    std::vector<std::string> labels;
    for (const auto& options : shell->builds) labels.push_back(options.label);
    return labels;
  }

  std::vector<Started> started;
};

// --- dispatch ---

TEST_F(PageCommandsTest, UnknownNamesAreLeftToTheShellUnanswered) {
  stored_link("https://h/b?u=1&sig=2");
  // Near misses (a trailing space, other case, a hyphen, a dropped underscore, a newline) are all
  // refused, so names must match exactly. The payload holds every key any of the commands reads,
  // so a refusal cannot come from a missing argument.
  for (const char* name : {"save_board_link ", "Save_board_link", "", "open-target", "resetlink",
                           " reset_link", "pomodoro_done\n", "OPEN_EXTERNAL"}) {
    const auto answer = call(name, Json{{"link", "https://h/b?u&sig"},
                                        {"url", "https://h/"},
                                        {"minutes", 25},
                                        {"kind", "note"}});
    EXPECT_FALSE(answer.handled) << "[" << name << "]";
    EXPECT_EQ(answer.answers, 0) << "[" << name << "]";
  }
  // Nothing ran at all: no window call, no process start and no store write.
  EXPECT_THAT(shell->log, IsEmpty());
  EXPECT_THAT(started, IsEmpty());
  EXPECT_EQ(store->writes, 0);
}

// Bad arguments get one answer whose text names the argument and the command, and nothing else
// happens. The setup makes side effects visible first: the board is open and the stop item is
// enabled.
TEST_F(PageCommandsTest, UnreadableArgumentsAnswerTheirTextAndRunNothing) {
  stored_link("https://h/b?u=1&sig=2");
  ASSERT_TRUE(app::setup_app(app));  // the menu exists, the board window is open
  run_board_tasks();
  ASSERT_TRUE(app::stop_item()->set_enabled(true));
  shell->clear_log();
  // The bytes of {} are not read as JSON; a bytes payload counts as having no value for any key.
  const std::vector<std::uint8_t> bytes{'{', '}'};
  // Arguments are read in a fixed order and the first bad one is reported, so for open_target a
  // missing kind is reported even though target is fine. minutes must be a non-negative integer
  // that fits in 32 bits; 4294967296 is one past the largest such value.
  const struct {
    const char* command;
    std::variant<Json, std::vector<std::uint8_t>> payload;
    std::string expected;
  } cases[] = {
      {"save_board_link", Json::object(),
       "invalid args `link` for command `save_board_link`: command save_board_link missing "
       "required key link"},
      {"save_board_link", bytes,
       "invalid args `link` for command `save_board_link`: command save_board_link expected a "
       "value for key link but the IPC call used a bytes payload"},
      {"save_board_link", Json{{"link", nullptr}},
       "invalid args `link` for command `save_board_link`: invalid type: null, expected a string"},
      {"open_target", Json{{"target", "42"}},
       "invalid args `kind` for command `open_target`: command open_target missing required key "
       "kind"},
      {"open_target", bytes,
       "invalid args `kind` for command `open_target`: command open_target expected a value for "
       "key kind but the IPC call used a bytes payload"},
      {"open_target", Json{{"kind", "stale"}, {"target", 42}},
       "invalid args `target` for command `open_target`: invalid type: integer `42`, expected a "
       "string"},
      {"open_external", Json{{"link", "https://h/"}},
       "invalid args `url` for command `open_external`: command open_external missing required "
       "key url"},
      {"open_external", Json{{"url", true}},
       "invalid args `url` for command `open_external`: invalid type: boolean `true`, expected a "
       "string"},
      {"pomodoro_done", Json::parse(R"({"minutes": -5})"),
       "invalid args `minutes` for command `pomodoro_done`: invalid value: integer `-5`, expected "
       "u32"},
      {"pomodoro_done", Json::parse(R"({"minutes": 2.5})"),
       "invalid args `minutes` for command `pomodoro_done`: invalid type: floating point `2.5`, "
       "expected u32"},
      {"pomodoro_done", Json::parse(R"({"minutes": 4294967296})"),
       "invalid args `minutes` for command `pomodoro_done`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"pomodoro_done", Json::parse(R"({"minutes": "25"})"),
       "invalid args `minutes` for command `pomodoro_done`: invalid type: string \"25\", expected "
       "u32"},
      {"pomodoro_done", bytes,
       "invalid args `minutes` for command `pomodoro_done`: command pomodoro_done expected a value "
       "for key minutes but the IPC call used a bytes payload"},
  };
  // Builds are counted before the loop because setup_app has already built the board.
  const auto builds_before = shell->builds.size();
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.handled) << c.expected;
    EXPECT_EQ(answer.answers, 1) << c.expected;
    EXPECT_EQ(answer.text(), err(c.expected));
  }
  EXPECT_THAT(shell->log, IsEmpty());
  EXPECT_EQ(shell->builds.size(), builds_before);
  EXPECT_THAT(started, IsEmpty());
  EXPECT_EQ(store->writes, 0);
  EXPECT_EQ(shell->main_tasks, 0);
  // In the fake, an item's slot in menu_items is its handle minus one. The item stays enabled
  // because no pomodoro_done with bad arguments ran.
  EXPECT_TRUE(shell->menu_items.at(app::stop_item()->handle() - 1).enabled);
}

// --- save_board_link ---

TEST_F(PageCommandsTest, SaveBoardLinkChecksTheTrimmedLink) {
  const struct {
    std::string typed;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"https://h/b?u&sig", {}},
      {"https://h/b?u=7&sig=abc", {}},
      {"https://h/b?sig=&u=", {}},  // any order, values not looked at
      {"HTTPS://h/b?u&sig", {}},
      {"https://h/b?%75&sig", {}},  // %75 is "u"
      {"https://h/b?x=1&&u&sig=2#frag", {}},
      {"", app::ERR_NOT_A_LINK},
      {" \t\n\u3000", app::ERR_NOT_A_LINK},
      {"doska", app::ERR_NOT_A_LINK},
      {"https://", app::ERR_NOT_A_LINK},
      {"http://h/b?u&sig", app::ERR_NOT_HTTPS},
      {"mailto:x?u&sig", app::ERR_NOT_HTTPS},
      {"https://h/b?U&SIG", app::ERR_NO_SIGNATURE},
      {"https://h/b?u", app::ERR_NO_SIGNATURE},
      {"https://h/b?sig", app::ERR_NO_SIGNATURE},
      {"https://h/b#u&sig", app::ERR_NO_SIGNATURE},   // the fragment is no query
      {"https://h/b?u+&sig", app::ERR_NO_SIGNATURE},  // "+" is a space: the key is "u "
      {"https://h/b?user=1&signature=2", app::ERR_NO_SIGNATURE},
      {"https://h/b", app::ERR_NO_SIGNATURE},
  };
  for (const auto& c : cases) {
    // A new run for each row, because an accepted row leaves a stored link and a board behind.
    restart();
    const auto answer = call("save_board_link", Json{{"link", c.typed}});
    EXPECT_TRUE(answer.handled);
    if (c.error.empty()) {
      EXPECT_EQ(answer.text(), OK) << c.typed;
      EXPECT_EQ(item(), c.typed) << "stored as typed";
      EXPECT_THAT(built_labels(), ElementsAre("main")) << c.typed;
    } else {
      EXPECT_EQ(answer.text(), err(c.error)) << c.typed;
      EXPECT_EQ(store->writes, 0) << c.typed;
      EXPECT_THAT(shell->log, IsEmpty()) << c.typed;
    }
  }
}

// Unicode spaces such as the no-break space are trimmed too. The stored text keeps its case and
// key order, while the board opens on the parsed form with scheme and host lowercased, and link
// entry closes after the board is built.
TEST_F(PageCommandsTest, SaveBoardLinkStoresAndOpensTheTrimmedTextAsTyped) {
  ASSERT_TRUE(app::show_login_window(app));
  shell->clear_log();

  const auto answer =
      call("save_board_link", Json{{"link", "\u00a0 HTTPS://Board.Example.ru/b?sig=1&u=2 \n"}});

  EXPECT_EQ(answer.text(), OK);
  EXPECT_EQ(item(), "HTTPS://Board.Example.ru/b?sig=1&u=2");
  EXPECT_EQ(app::load_board_link(), "HTTPS://Board.Example.ru/b?sig=1&u=2");
  EXPECT_THAT(shell->log, ElementsAre("build main", "close setup"));
  EXPECT_EQ(main_url(), "https://board.example.ru/b?sig=1&u=2");
}

// A store failure is reported before any window call. A build failure happens after the write, so
// the link stays stored even though no board opened.
TEST_F(PageCommandsTest, SaveBoardLinkPassesFailuresOfTheStoreAndTheWindowThrough) {
  ASSERT_TRUE(app::show_login_window(app));
  shell->clear_log();
  store->fail_write = platform::SecretError{platform::SecretError::Kind::PlatformFailure, "full"};
  EXPECT_EQ(call("save_board_link", Json{{"link", "https://h/b?u&sig"}}).text(),
            err("Platform secure storage failure: full"));
  EXPECT_THAT(shell->log, IsEmpty()) << "no window opened, link entry stays";

  store->fail_write.reset();
  shell->fail_build.insert("main");
  EXPECT_EQ(call("save_board_link", Json{{"link", "https://h/b?u&sig"}}).text(),
            err("build of main failed"));
  EXPECT_EQ(item(), "https://h/b?u&sig") << "the link stays stored";
}

// The commands that read or store the link answer when the store has; the checks that need no
// store answer at once.
TEST_F(PageCommandsTest, CommandsThatUseTheStoreAnswerWhenItHas) {
  stored_link("https://h/b?u=1&sig=2");
  // Checked before any board task runs, so this answer comes straight from the call.
  auto refused = start_call("save_board_link", Json{{"link", "http://h/b?u&sig"}});
  EXPECT_EQ(refused->text(), err(app::ERR_NOT_HTTPS)) << "no wait for a link that is refused";

  // These three all wait for the store. Their answers and effects appear only when run_board_tasks
  // runs them, in the order they were asked, which is why the final reset leaves the item empty.
  auto saved = start_call("save_board_link", Json{{"link", "https://h/b?u=3&sig=4"}});
  auto target = start_call("open_target", Json{{"kind", "note"}});
  auto reset = start_call("reset_link", Json::object());
  EXPECT_EQ(saved->text(), "unanswered");
  EXPECT_EQ(target->text(), "unanswered");
  EXPECT_EQ(reset->text(), "unanswered");
  EXPECT_EQ(store->writes, 0);
  EXPECT_THAT(shell->log, IsEmpty());

  run_board_tasks();
  EXPECT_EQ(saved->text(), OK);
  EXPECT_EQ(target->text(), OK);
  EXPECT_EQ(reset->text(), OK);
  EXPECT_EQ(item(), "") << "in the order the page asked";
  // The save builds the board. The note adds no task, so open_target navigates the board to the
  // link just saved and then unminimizes, shows and focuses it. The reset closes the board and
  // builds link entry.
  EXPECT_THAT(shell->log,
              ElementsAre("build main", "navigate main https://h/b?u=3&sig=4", "unminimize main",
                          "show main", "focus main", "close main", "build setup"));
}

// --- open_target ---

TEST_F(PageCommandsTest, OpenTargetBuildsTheAddress) {
  const struct {
    const char* link;
    const char* kind;
    std::optional<Json> target;  // nullopt: the key is absent
    const char* opened;
  } cases[] = {
      {"https://h/b", "stale", Json("42"), "https://h/b?task=42"},
      {"https://h/b?u=1&sig=2", "stale", Json("42"), "https://h/b?u=1&sig=2&task=42"},
      {"https://h/b", "deadline", Json("42"), "https://h/b?task=42"},
      {"https://h/b?u=1&sig=2", "deadline", Json("42"), "https://h/b?u=1&sig=2&task=42"},
      {"https://h/b?u=1&sig=2", "deadline", Json(""), "https://h/b?u=1&sig=2&task="},
      {"https://h/b", "stale", Json(""), "https://h/b?task="},
      {"https://h/b?", "stale", Json("7"), "https://h/b?&task=7"},
      // The target goes in unencoded; the URL parser then encodes what a query may not hold.
      {"https://h/b", "stale", Json("a b&c=d"), "https://h/b?task=a%20b&c=d"},
      {"https://h/b?u=1&sig=2", "note", Json("42"), "https://h/b?u=1&sig=2"},
      {"https://h/b?u=1&sig=2", "pomodoro", Json("42"), "https://h/b?u=1&sig=2"},
      {"https://h/b?u=1&sig=2", "system", Json("42"), "https://h/b?u=1&sig=2"},
      {"https://h/b?u=1&sig=2", "Deadline", Json("42"), "https://h/b?u=1&sig=2"},
      {"https://h/b?u=1&sig=2", "stale ", Json("42"), "https://h/b?u=1&sig=2"},
      {"https://h/b?u=1&sig=2", "stale", std::nullopt, "https://h/b?u=1&sig=2"},
      {"https://h/b?u=1&sig=2", "deadline", Json(nullptr), "https://h/b?u=1&sig=2"},
  };
  for (const auto& c : cases) {
    // Each row starts with no board, so the single build checked below belongs to this row.
    restart();
    stored_link(c.link);
    Json payload{{"kind", c.kind}};
    if (c.target) payload["target"] = *c.target;

    const auto answer = call("open_target", payload);

    EXPECT_EQ(answer.text(), OK) << payload.dump();
    EXPECT_THAT(built_labels(), ElementsAre("main")) << payload.dump();
    EXPECT_EQ(main_url(), c.opened) << c.link << " " << payload.dump();
  }
}

// With no stored link, open_target opens link entry instead of a board, and a failed build of link
// entry is passed back as the error.
TEST_F(PageCommandsTest, OpenTargetWithoutALinkShowsLinkEntry) {
  EXPECT_EQ(call("open_target", Json{{"kind", "stale"}, {"target", "42"}}).text(), OK);
  EXPECT_THAT(shell->log, ElementsAre("build setup"));

  shell->clear_log();
  shell->fail_build.insert("setup");
  EXPECT_EQ(call("open_target", Json{{"kind", "note"}}).text(), err("build of setup failed"));
}

// A stored link that does not parse gives ERR_BAD_LINK for every kind and touches no window.
TEST_F(PageCommandsTest, OpenTargetRejectsAnAddressThatDoesNotParse) {
  for (const char* kind : {"stale", "note"}) {
    restart();
    stored_link("board");  // stored by hand: "save_board_link" would have refused it
    EXPECT_EQ(call("open_target", Json{{"kind", kind}, {"target", "42"}}).text(),
              err(app::ERR_BAD_LINK));
  }
  EXPECT_THAT(shell->log, IsEmpty());
}

TEST_F(PageCommandsTest, OpenTargetFailsWithTheBoardWindowsText) {
  stored_link("https://h/b?u=1&sig=2");
  shell->fail_build.insert("main");
  EXPECT_EQ(call("open_target", Json{{"kind", "note"}}).text(), err("build of main failed"));
}

// An open board is reused whatever its state. It is navigated to the target, then unminimized,
// shown and focused in one main-loop task, with no second build.
TEST_F(PageCommandsTest, OpenTargetRefocusesAnExistingBoardWindow) {
  const struct {
    const char* state;
    void (*prepare)(FakeBackend&);
  } states[] = {
      {"shown", [](FakeBackend&) {}},
      {"hidden", [](FakeBackend& s) { s.windows.at("main").visible = false; }},
      {"minimized", [](FakeBackend& s) { s.minimize("main"); }},
      {"hidden and minimized",
       [](FakeBackend& s) {
         s.windows.at("main").visible = false;
         s.minimize("main");
       }},
  };
  for (const auto& s : states) {
    restart();
    stored_link("https://h/b?u=1&sig=2");
    ASSERT_TRUE(app::open_main_window(app, "https://h/b?u=1&sig=2"));
    // Focus is cleared first, so the final check shows that the command gave it back.
    shell->windows.at("main").focused = false;
    s.prepare(*shell);
    shell->clear_log();

    const auto answer = call("open_target", Json{{"kind", "deadline"}, {"target", "9 9"}});

    EXPECT_EQ(answer.text(), OK) << s.state;
    EXPECT_THAT(shell->log, ElementsAre("navigate main https://h/b?u=1&sig=2&task=9%209",
                                        "unminimize main", "show main", "focus main"))
        << s.state;
    EXPECT_EQ(shell->main_tasks, 1) << s.state;
    EXPECT_EQ(shell->builds.size(), 1u) << s.state << ": no second board window";
    const auto& main = shell->window("main");
    EXPECT_TRUE(main.visible && main.focused && !main.minimized) << s.state;
  }
}

// When the main loop refuses the task, the page is still answered with success, and nothing
// happens to the window.
TEST_F(PageCommandsTest, OpenTargetAnswersSuccessWhenTheMainLoopRefusesTheTask) {
  stored_link("https://h/b?u=1&sig=2");
  ASSERT_TRUE(app::open_main_window(app, "https://h/b?u=1&sig=2"));
  shell->clear_log();
  shell->fail_run_on_main = true;
  EXPECT_EQ(call("open_target", Json{{"kind", "stale"}, {"target", "1"}}).text(), OK);
  EXPECT_THAT(shell->log, IsEmpty());
}

// --- pomodoro_done ---

TEST_F(PageCommandsTest, PomodoroDoneStopsTheTimerItemPlaysTheSoundAndShowsASticker) {
  ASSERT_TRUE(app::setup_app(app));
  run_board_tasks();
  ASSERT_TRUE(app::stop_item()->set_enabled(true));
  const auto builds_before = shell->builds.size();

  EXPECT_EQ(call("pomodoro_done", Json{{"minutes", 0}}).text(), OK);

  EXPECT_FALSE(shell->menu_items.at(app::stop_item()->handle() - 1).enabled);
  EXPECT_THAT(started, ElementsAre(Started{"canberra-gtk-play", {"--id=complete"}}));
  ASSERT_EQ(shell->builds.size(), builds_before + 1);
  EXPECT_EQ(sticker_page(builds_before),
            "sticky.html?type=pomodoro&text=" +
                platform::percent_encode_unreserved("0 минут фокуса позади. Время передохнуть!"));
}

// With no menu yet there is no stop item to disable, and the largest 32-bit value goes into the
// text unchanged.
TEST_F(PageCommandsTest, PomodoroDoneWorksBeforeTheMenuExists) {
  ASSERT_FALSE(app::stop_item());
  EXPECT_EQ(call("pomodoro_done", Json{{"minutes", 4294967295u}}).text(), OK);
  EXPECT_THAT(started, ElementsAre(Started{"canberra-gtk-play", {"--id=complete"}}));
  ASSERT_EQ(shell->builds.size(), 1u);
  EXPECT_EQ(sticker_page(0), "sticky.html?type=pomodoro&text=" +
                                 platform::percent_encode_unreserved(
                                     "4294967295 минут фокуса позади. Время передохнуть!"));
}

// With NOTIFY_ENABLED off only the sticker is left out; the stop item is still disabled and the
// sound still played.
TEST_F(PageCommandsTest, PomodoroDoneWithStickersMutedStillStopsAndPlays) {
  ASSERT_TRUE(app::setup_app(app));
  run_board_tasks();
  ASSERT_TRUE(app::stop_item()->set_enabled(true));
  app::NOTIFY_ENABLED = false;
  const auto builds_before = shell->builds.size();

  EXPECT_EQ(call("pomodoro_done", Json{{"minutes", 25}}).text(), OK);

  EXPECT_FALSE(shell->menu_items.at(app::stop_item()->handle() - 1).enabled);
  EXPECT_THAT(started, ElementsAre(Started{"canberra-gtk-play", {"--id=complete"}}));
  EXPECT_EQ(shell->builds.size(), builds_before);
}

// A sound that cannot be started is not reported to the page.
TEST_F(PageCommandsTest, PomodoroDoneIgnoresASoundThatCannotStart) {
  app::testing::set_process_starter(
      [](std::string_view, const std::vector<std::string>&) { return false; });
  EXPECT_EQ(call("pomodoro_done", Json{{"minutes", 25}}).text(), OK);
}

// pomodoro_sticky only writes the minutes into a fixed text; it never sets a target.
TEST(PomodoroStickyTest, KindTextAndNoTarget) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0 минут фокуса позади. Время передохнуть!"},
      {25, "25 минут фокуса позади. Время передохнуть!"},
      {4294967295u, "4294967295 минут фокуса позади. Время передохнуть!"},
  };
  for (const auto& [minutes, text] : cases) {
    const auto request = app::pomodoro_sticky(minutes);
    EXPECT_EQ(request.kind, "pomodoro");
    EXPECT_EQ(request.text, text);
    EXPECT_EQ(request.target, std::nullopt);
  }
}

// --- open_external ---

TEST_F(PageCommandsTest, OpenExternalOpensOnlyHttpAndHttpsAsReceived) {
  const std::pair<const char*, bool> cases[] = {
      {"http://h/", true},
      {"https://h/", true},
      {"https://", true},
      {"https://h/a b?c#d", true},
      {"HTTPS://h/", false},
      {"Http://h/", false},
      {"mailto:someone", false},
      {" https://h/", false},
      {"https:/h/", false},
      {"file:///etc/passwd", false},
      {"-https://h/", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [url, opens] : cases) {
    // Cleared for each case, so each check sees only the process this call started.
    started.clear();
    EXPECT_EQ(call("open_external", Json{{"url", url}}).text(), OK) << url;
    if (opens) {
      EXPECT_THAT(started, ElementsAre(Started{"xdg-open", {url}})) << url;
    } else {
      EXPECT_THAT(started, IsEmpty()) << url;
    }
  }
  EXPECT_THAT(shell->log, IsEmpty());
}

// An opener that fails to start is not reported to the page either.
TEST_F(PageCommandsTest, OpenExternalAnswersSuccessWhenTheOpenerCannotStart) {
  app::testing::set_process_starter(
      [](std::string_view, const std::vector<std::string>&) { return false; });
  EXPECT_EQ(call("open_external", Json{{"url", "https://h/"}}).text(), OK);
}

// --- reset_link ---

TEST_F(PageCommandsTest, ResetLinkIgnoresItsPayloadAndRelinks) {
  // reset_link reads no arguments, so every payload, bytes included, relinks the same way: the
  // item is emptied, the board closed and link entry built.
  const std::variant<Json, std::vector<std::uint8_t>> payloads[] = {
      Json::object(), Json{{"link", "https://other/?u&sig"}}, Json(nullptr), Json("x"),
      std::vector<std::uint8_t>{1, 2}};
  for (const auto& payload : payloads) {
    restart();
    stored_link("https://h/b?u=1&sig=2");
    ASSERT_TRUE(app::open_main_window(app, "https://h/b?u=1&sig=2"));
    shell->clear_log();

    EXPECT_EQ(call("reset_link", payload).text(), OK);
    EXPECT_EQ(item(), "");
    EXPECT_THAT(shell->log, ElementsAre("close main", "build setup"));
  }

  // A failed build of link entry is the one failure reset_link passes back to the page.
  shell->fail_build.insert("setup");
  EXPECT_EQ(call("reset_link", Json::object()).text(), err("build of setup failed"));
}

}  // namespace
}  // namespace tuvir::testing
