/*
 * Tests sticker notifications: small always-on-top windows whose labels start with "sticky-" and
 * carry the time in hex nanoseconds. show_sticky first applies the mute gate, then closes older
 * stickers so that only the two newest stay open. It then picks a slot from a wrapping counter,
 * builds the window on a percent-encoded sticky.html URL, and starts a 13-second timer to close
 * it. The label, URL and position helpers are also tested on their own. The fake backend records
 * builds, closes, timers and monitor answers, so each test compares those records with the
 * expected ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/run_events.hpp"
#include "app/stickers.hpp"
#include "app/tray_menu.hpp"
#include "app_fixture.hpp"
#include "platform/url/url.hpp"

namespace tuvir::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using namespace std::chrono_literals;

const shell::Monitor kRetina{2880, 1800, 2.0};

class StickersTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app::testing::set_sticky_counter(0);
  }

  // The windows are built straight through app.build_window, not through show_sticky. Clearing the
  // log and saving the build count afterwards means closed() and built_stickers() only see what
  // the next show_sticky does.
  void open_windows(const std::vector<std::string>& labels) {
    for (const auto& label : labels) {
      shell::WindowOptions options;
      options.label = label;
      options.content = shell::LocalPage{"sticky.html"};
      ASSERT_TRUE(app.build_window(options));
    }
    shell->clear_log();
    first_new_build_ = shell->builds.size();
  }

  void show(std::string kind = "note", std::string text = "x") {
    app::show_sticky(app, {.kind = std::move(kind), .text = std::move(text), .target = {}});
  }

  // Labels of the windows built by show_sticky, in order.
  [[nodiscard]] std::vector<std::string> built_stickers() const {
    std::vector<std::string> labels;
    for (std::size_t i = first_new_build_; i < shell->builds.size(); ++i)
      labels.push_back(shell->builds[i].label);
    return labels;
  }

  // Collects the labels of every "close " line in the log. substr(6) drops that six-character
  // prefix.
  [[nodiscard]] std::vector<std::string> closed() const {
    std::vector<std::string> out;
    for (const auto& line : shell->log) {
      if (line.starts_with("close ")) out.push_back(line.substr(6));
    }
    return out;
  }

  // Index into shell->builds where the windows built by show_sticky begin. Anything before it was
  // built by the test itself.
  std::size_t first_new_build_ = 0;
};

// When notifications are off, only the exact kind "system" passes: case and trailing spaces count.
// A blocked request builds nothing, closes nothing, starts no timer and leaves the counter at 7. A
// request that passes moves the counter to 8.
TEST_F(StickersTest, TheMuteGateLetsOnlySystemThrough) {
  struct Case {
    bool enabled;
    const char* kind;
    bool opens;
  };
  const Case cases[] = {
      {true, "deadline", true},   {true, "system", true},   {false, "system", true},
      {false, "deadline", false}, {false, "System", false}, {false, "system ", false},
      {false, "", false},
  };
  for (const auto& c : cases) {
    shell = FakeBackend::make();
    app = shell->handle();
    // The new backend starts with no builds, so the index has to go back to 0 before open_windows
    // sets it again.
    first_new_build_ = 0;
    app::NOTIFY_ENABLED = c.enabled;
    app::testing::set_sticky_counter(7);
    open_windows({"sticky-0a", "sticky-0b", "sticky-0c"});
    show(c.kind);
    const std::string what = std::string(c.kind) + (c.enabled ? " on" : " off");
    EXPECT_EQ(built_stickers().size(), c.opens ? 1u : 0u) << what;
    EXPECT_EQ(app::testing::sticky_counter(), c.opens ? 8u : 7u) << what;
    EXPECT_EQ(shell->timers.size(), c.opens ? 1u : 0u) << what;
    if (!c.opens) {
      EXPECT_THAT(shell->log, IsEmpty()) << what << ": nothing is closed";
    }
  }
}

TEST_F(StickersTest, KeepsTheTwoNewestOpenStickers) {
  // In byte order: "sticky-" < "sticky-1" < "sticky-10" < "sticky-2" < "sticky-a" < "sticky-b"
  // < "sticky-д" (0xD0 sorts after every ASCII byte).
  const std::vector<std::string> labels = {"sticky-b", "sticky-",  "sticky-10", "sticky-\xD0\xB4",
                                           "sticky-1", "sticky-a", "sticky-2"};
  struct Case {
    std::size_t open;
    std::vector<std::string> closed;
  };
  const Case cases[] = {
      {0, {}},
      {1, {}},
      {2, {}},
      {3, {"sticky-"}},
      {7, {"sticky-", "sticky-1", "sticky-10", "sticky-2", "sticky-a"}},
  };
  for (const auto& c : cases) {
    shell = FakeBackend::make();
    app = shell->handle();
    first_new_build_ = 0;
    open_windows({"main", "Sticky-1", "sticky", "pomodoro"});
    // Of the sticker-labelled windows open before the new one, all but the two greatest in byte
    // order are closed. With 3 open, only "sticky-" goes. With 7 open, "sticky-b" and
    // "sticky-\xD0\xB4" stay. Non-sticker labels such as "sticky" and "Sticky-1" are never closed.
    open_windows({labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(c.open)});
    show();
    EXPECT_THAT(closed(), UnorderedElementsAreArray(c.closed)) << c.open << " open";
    for (const char* other : {"main", "Sticky-1", "sticky", "pomodoro"})
      EXPECT_TRUE(shell->is_open(other)) << other;
    ASSERT_EQ(built_stickers().size(), 1u);
    EXPECT_TRUE(shell->is_open(built_stickers()[0]));
  }
}

// A label is a sticker exactly when it begins with the lowercase prefix "sticky-", even if nothing
// follows it.
TEST(StickerLabel, RecognisesStickers) {
  const std::pair<const char*, bool> cases[] = {
      {"sticky-", true},   {"sticky-x", true},  {"sticky-18867251edfa0000", true},
      {"sticky", false},   {"Sticky-1", false}, {"main", false},
      {"stickyx1", false}, {"", false},         {"xsticky-1", false},
  };
  for (const auto& [label, sticker] : cases)
    EXPECT_EQ(app::is_sticker_label(label), sticker) << label;
}

// The label is "sticky-" followed by the nanoseconds since the epoch in lowercase hex with no
// leading zeros. Any time before the epoch gives "sticky-0", and adding 10ns changes the last
// digit from 0 to a.
TEST(StickerLabel, IsTheTimeInNanosecondsAsHex) {
  using std::chrono::system_clock;
  const auto at = [](std::chrono::nanoseconds since_epoch) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(since_epoch));
  };
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {at(1767225600s), "sticky-18867251edfa0000"},  // 2026-01-01 00:00:00 UTC
      {at(1767225600s + 10ns), "sticky-18867251edfa000a"},
      {at(0ns), "sticky-0"},
      {at(1ns), "sticky-1"},
      {at(-1ns), "sticky-0"},
      {at(-86400s * 365), "sticky-0"},
  };
  for (const auto& [time, label] : cases) EXPECT_EQ(app::sticker_label(time), label);

  // Present-day times take 16 hex digits, so a live label is 7+16 characters long, and labels of
  // equal length sort by time.
  const std::string now = app::sticker_label(system_clock::now());
  EXPECT_EQ(now.size(), 7u + 16u) << now;
  EXPECT_EQ(now.find_first_not_of("0123456789abcdef", 7), std::string::npos) << now;
}

// The kind is copied into the URL as it is, so "a&b" stays raw. Text and target are encoded with
// the unreserved set (letters, digits, "-._~"), so "+" becomes %2B and "д" becomes %D0%B4. A
// missing target leaves out the parameter, while an empty one gives "target=".
TEST(StickerPageUrl, EncodesTextAndTargetButNotTheKind) {
  struct Case {
    app::StickyRequest request;
    const char* url;
  };
  const Case cases[] = {
      {{"note", "Hi there", "42"}, "sticky.html?type=note&text=Hi%20there&target=42"},
      {{"note", "Hi there", std::nullopt}, "sticky.html?type=note&text=Hi%20there"},
      {{"note", "Hi there", ""}, "sticky.html?type=note&text=Hi%20there&target="},
      {{"note", "", "7"}, "sticky.html?type=note&text=&target=7"},
      {{"a&b", "x", std::nullopt}, "sticky.html?type=a&b&text=x"},
      {{"stale", "a b+c/д", "t 1&x=2"},
       "sticky.html?type=stale&text=a%20b%2Bc%2F%D0%B4&target=t%201%26x%3D2"},
      {{"system", "Az09-._~!*'()%#?", std::nullopt},
       "sticky.html?type=system&text=Az09-._~%21%2A%27%28%29%25%23%3F"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::sticker_page_url(c.request), c.url);
}

// The screen size is divided by the scale, and the monitor origin is added in the same units.
// Retina 2880x1800 at scale 2 gives 1440x900, so x is 1440-372=1068 and slot 0 sits at y
// 900-148=752. Each later slot is 118 higher: slot 4 is 752-472=280. An origin of (0,-1800) at
// scale 2 adds -900, so slot 1 is at y 634-900=-266. With no monitor, or a failed query, every
// slot falls back to 900,60.
TEST(StickerPosition, StacksUpFromTheLowerRightCorner) {
  using MonitorResult = shell::Expected<std::optional<shell::Monitor>>;
  struct Case {
    MonitorResult monitor;
    std::uint32_t slot;
    double x, y;
  };
  const Case cases[] = {
      {std::optional(kRetina), 0, 1068, 752},
      {std::optional(kRetina), 1, 1068, 634},
      {std::optional(kRetina), 4, 1068, 280},
      {std::optional(shell::Monitor{1366, 768, 1.0}), 2, 994, 384},
      {std::optional(shell::Monitor{1920, 1080, 1.5}), 0, 908, 572},
      // The primary monitor's own corner counts.
      {std::optional(shell::Monitor{1920, 1080, 1.0, 1920, 0}), 0, 3468, 932},
      {std::optional(shell::Monitor{2880, 1800, 2.0, 0, -1800}), 1, 1068, -266},
      {std::optional<shell::Monitor>(), 0, 900, 60},
      {std::optional<shell::Monitor>(), 4, 900, 60},
      {shell::error("no display"), 3, 900, 60},
  };
  for (const auto& c : cases) {
    const auto at = app::sticker_position(c.monitor, c.slot);
    EXPECT_DOUBLE_EQ(at.x, c.x) << c.slot;
    EXPECT_DOUBLE_EQ(at.y, c.y) << c.slot;
  }
}

// The text is cut to its first 1000 code points before encoding, never by bytes. So 999 "a" plus
// two emoji keeps one emoji, 400 three-byte "€" (1200 bytes) stay whole, and U+FE0F counts as its
// own code point, so it is the one dropped.
TEST(StickerPageUrl, TakesTheFirstThousandCharactersOfTheText) {
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string a999 = repeat("a", 999), d999 = repeat("д", 999);
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {repeat("a", 1000), repeat("a", 1000)},
      {repeat("a", 1001), repeat("a", 1000)},
      {a999 + "😀😀", a999 + "😀"},  // never half a character
      {d999 + "ё" + "x", d999 + "ё"},
      {d999 + "\u2699\uFE0F", d999 + "\u2699"},  // characters, not what they look like
      {repeat("€", 400), repeat("€", 400)},
      {repeat("x", 1 << 20), repeat("x", 1000)},
  };
  for (const auto& c : cases) {
    const std::string url = app::sticker_page_url({"note", c.text, "t"});
    EXPECT_EQ(url, "sticky.html?type=note&text=" + platform::percent_encode_unreserved(c.shown) +
                       "&target=t")
        << c.text.size() << " bytes";
  }
}

TEST_F(StickersTest, BuildsAQuietFramelessWindowOnThePage) {
  shell->monitor = std::optional(kRetina);
  const std::string before = app::sticker_label(std::chrono::system_clock::now());
  app::show_sticky(app, {.kind = "note", .text = "Hi there", .target = "42"});
  const std::string after = app::sticker_label(std::chrono::system_clock::now());
  ASSERT_EQ(built_stickers().size(), 1u);
  const std::string label = built_stickers()[0];
  // Labels read just before and after the build have the same hex width, so comparing the strings
  // is enough to check that the sticker's time lies between them.
  EXPECT_TRUE(before <= label && label <= after) << before << " " << label << " " << after;
  const auto& options = shell->builds.back();
  const auto* page = std::get_if<shell::LocalPage>(&options.content);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->relative_url, "sticky.html?type=note&text=Hi%20there&target=42");
  EXPECT_EQ(options.title, "");
  EXPECT_EQ(options.inner_size.width, 348);
  EXPECT_EQ(options.inner_size.height, 104);
  EXPECT_FALSE(options.min_inner_size);
  ASSERT_TRUE(options.position);
  EXPECT_EQ(options.position->x, 1068);
  EXPECT_EQ(options.position->y, 752);
  EXPECT_FALSE(options.center);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.decorations);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_FALSE(options.focus);
  EXPECT_FALSE(options.shadow);
  EXPECT_TRUE(options.visible);
  EXPECT_EQ(options.role, shell::WindowRole::Notification);
  EXPECT_TRUE(options.skip_taskbar);
  EXPECT_FALSE(options.accepts_focus);
  EXPECT_TRUE(options.all_workspaces);
  ASSERT_TRUE(options.background);
  EXPECT_EQ(options.background->blue, 0x1b);
  EXPECT_FALSE(options.navigation_filter);
  EXPECT_TRUE(shell->window(label).visible);
  EXPECT_FALSE(shell->window(label).focused);
}

// The slot is the counter taken before the increment, modulo 5. So six shows give slots 0 to 4 and
// then 0 again.
TEST_F(StickersTest, SlotsGoRoundInTurnAndTheCounterWraps) {
  shell->monitor = std::optional(kRetina);
  auto y_of_next = [&] {
    show();
    return shell->builds.back().position->y;
  };
  std::vector<double> ys;
  for (int i = 0; i < 6; ++i) ys.push_back(y_of_next());
  EXPECT_THAT(ys, ElementsAre(752, 634, 516, 398, 280, 752));
  EXPECT_EQ(app::testing::sticky_counter(), 6u);

  // The counter is a 32-bit unsigned value: 4294967294 mod 5 = 4 gives y 280, 4294967295 mod 5 = 0
  // gives 752, and the counter then wraps to 0, which gives slot 0 once more.
  app::testing::set_sticky_counter(4294967294u);
  ys = {y_of_next(), y_of_next()};
  EXPECT_EQ(app::testing::sticky_counter(), 0u) << "wraps after 4294967295";
  ys.push_back(y_of_next());
  EXPECT_THAT(ys, ElementsAre(280, 752, 752)) << "4294967294 → 4, 4294967295 → 0, 0 → 0";
  EXPECT_EQ(app::testing::sticky_counter(), 1u);
}

// A failed build is only logged as "build-failed". Its life timer still starts, firing that timer
// must not fail, and the counter still moves on, so the next sticker lands in slot 1.
TEST_F(StickersTest, AFailedBuildIsDroppedAndItsSlotSkipped) {
  shell->monitor = std::optional(kRetina);
  shell->fail_every_build = true;
  show();
  EXPECT_EQ(shell->log.size(), 1u);
  EXPECT_TRUE(shell->log[0].starts_with("build-failed sticky-")) << shell->log[0];
  EXPECT_THAT(shell->builds, IsEmpty());
  EXPECT_EQ(shell->timers.size(), 1u) << "the life timer starts all the same";
  shell->timers[0].second();

  shell->fail_every_build = false;
  show();
  ASSERT_EQ(built_stickers().size(), 1u);
  EXPECT_EQ(shell->builds.back().position->y, 634) << "slot 1";
}

// The feed shows its stickers from a worker: the screen may change on the main thread between
// the monitor's answer and the build.
TEST_F(StickersTest, AStickerBuiltWhileTheScreenChangesGoesToItsPlaceOnTheNewScreen) {
  // The hook swaps the monitor in the middle of the second build. That build's options keep the
  // old place (1080-148-118=814), but afterwards both windows sit on the 1280x720 screen: the
  // older one in slot 0 at 572, the newer one in slot 1 at 454, both at x 908.
  shell->monitor = std::optional(shell::Monitor{1920, 1080, 1.0});
  show();
  const std::string older = built_stickers()[0];
  shell->before_build = [&] {
    shell->monitor = std::optional(shell::Monitor{1280, 720, 1.0});
    app::on_run_event(app, shell::ScreenChangedEvent{});
  };
  show();
  ASSERT_EQ(built_stickers().size(), 2u);
  const std::string newer = built_stickers()[1];
  EXPECT_EQ(shell->builds.back().position->y, 1080 - 148 - 118) << "placed before the change";
  for (const auto& [label, y] : {std::pair{older, 720 - 148}, std::pair{newer, 720 - 148 - 118}}) {
    const auto& at = *shell->window(label).options.position;
    EXPECT_EQ(at.x, 1280 - 372) << label;
    EXPECT_EQ(at.y, y) << label;
  }
}

// The timer closes only a sticker that is still open under its own label. Once the user has closed
// it, firing the timer again does nothing, even after another window has opened.
TEST_F(StickersTest, ClosesTheStickerAfterThirteenSecondsIfStillOpen) {
  show();
  ASSERT_EQ(shell->timers.size(), 1u);
  EXPECT_EQ(shell->timers[0].first, 13000ms);
  const std::string label = built_stickers()[0];
  shell->clear_log();
  shell->timers[0].second();
  EXPECT_THAT(shell->log, ElementsAre("close " + label));

  show();
  const std::string second = built_stickers()[1];
  ASSERT_TRUE(shell->user_close(second));  // as the page's own close does
  shell->clear_log();
  shell->timers[1].second();
  EXPECT_THAT(shell->log, IsEmpty());
  open_windows({"main"});
  shell->timers[1].second();
  EXPECT_THAT(shell->log, IsEmpty()) << "another window is never touched";
}

}  // namespace
}  // namespace tuvir::testing
