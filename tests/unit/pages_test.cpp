// The three embedded pages in a real web view: what they show and what they ask of the shell.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/page_colours.hpp"
#include "page_view.hpp"

namespace tuvir::testing {
namespace {

// A JS string literal of `s` (JSON's string form is valid JS).
std::string js_string(std::string_view s) {
  // nlohmann::json's dump escapes quotes, backslashes and control characters, so any text can be
  // spliced into a script for eval; for example `it's "x"` becomes `"it's \"x\""`.
  return nlohmann::json(std::string(s)).dump();
}

// Compares values, not texts: the order of object keys in the page's JSON is not fixed.
void expect_value(PageView& page, std::string_view expression, std::string_view expected_json) {
  // Both sides go through nlohmann::json::parse, so eval must return JSON text; an answer that is
  // not JSON throws a parse error instead of failing the expectation, and `<< expression` names
  // the check that failed.
  EXPECT_EQ(nlohmann::json::parse(page.eval(expression)), nlohmann::json::parse(expected_json))
      << expression;
}

// Every page test ends with this: a page error would break the page silently for the user.
void expect_no_page_errors(PageView& page) {
  // A plain text comparison, so it relies on eval printing an empty array as exactly `[]`; any
  // recorded error lengthens the text and fails the test.
  EXPECT_EQ(page.eval("__errors"), "[]");
}

// ---- Link entry -------------------------------------------------------------------------------

class LinkEntryPage : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each TEST_F, so every test gets its own page at the root URL in
  // a 520×470 view, and no field value or recorded call carries over.
  PageView page{"tuvir://localhost", {.width = 520, .height = 470}};

  // Writes the field's value directly, with no input event, then submits by clicking the save
  // button or by dispatching a bubbling Enter keydown on the field; any `how` other than "click"
  // takes the Enter path.
  void type_and(std::string_view text, std::string_view how) {
    page.eval("document.getElementById('link').value = " + js_string(text) + ";" +
              (how == "click" ? "document.getElementById('save').click();"
                              : "document.getElementById('link').dispatchEvent("
                                "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));"));
  }
  // The result is JSON text, so an empty line reads as `""` with its quotes, which is what the
  // checks compare against.
  std::string error_line() { return page.eval("document.getElementById('err').textContent"); }

  // TearDown runs after every test body, even one stopped by a failed ASSERT, so each test in this
  // fixture also ends by checking that the page recorded no errors.
  void TearDown() override { expect_no_page_errors(page); }
};

TEST_F(LinkEntryPage, ShowsItsTextsAndTakesTheFocus) {
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.eval("document.title"), "\"Тувир ОС — вход\"");
  EXPECT_EQ(page.eval("document.querySelector('.card h1').textContent"), "\"Тувир ОС для Mac\"");
  EXPECT_EQ(
      page.eval("[...document.querySelectorAll('ol li')].map(li => li.textContent)"),
      R"(["Открой Telegram-бота","Нажми «📋 Доска задач» в меню","Скопируй ссылку целиком и вставь сюда"])");
  EXPECT_EQ(page.eval("document.getElementById('link').placeholder"),
            "\"https://…/board?u=…&sig=…\"");
  EXPECT_EQ(page.eval("document.getElementById('save').textContent"), "\"Сохранить и открыть\"");
  // Nothing in the test focuses the field, so the page itself must put the focus there on load.
  EXPECT_EQ(page.eval("document.activeElement.id"), "\"link\"");
  EXPECT_EQ(error_line(), "\"\"");
}

// Whitespace-only input counts as empty: both submit paths must show the prompt, and the final
// count proves neither reached the shell.
TEST_F(LinkEntryPage, AnEmptyFieldSendsNothing) {
  for (auto how : {"click", "enter"}) {
    type_and("  \t ", how);
    EXPECT_TRUE(page.wait_for("document.getElementById('err').textContent === 'Вставь ссылку'"))
        << how;
  }
  EXPECT_EQ(page.eval("__calls.length"), "0");
}

// Each step queues the shell's next answer, submits the same padded link, then waits for one more
// recorded call and for the expected error line. String errors are shown word for word; an Error
// object or the number 42 both fall back to the one generic message.
TEST_F(LinkEntryPage, SendsTheTrimmedLinkAndShowsTheShellsAnswer) {
  struct Step {
    std::string_view how;
    std::string_view answer;  // pushed onto __answers before the submit
    std::string_view error_line;
  };
  const Step steps[] = {
      {"click", "{error: 'в ссылке нет персональной подписи — скопируй её целиком'}",
       "в ссылке нет персональной подписи — скопируй её целиком"},
      {"enter", "{error: 'ссылка должна начинаться с https://'}",
       "ссылка должна начинаться с https://"},
      {"click", "{error: new Error('x')}", "Не удалось сохранить ссылку"},
      {"enter", "{error: 42}", "Не удалось сохранить ссылку"},
      {"click", "{ok: true}", ""},  // a success after failures leaves the line empty
  };
  // Counting submissions makes each wait target exactly one new call; a submit that sent twice
  // would skip past the awaited count.
  int sent = 0;
  for (const auto& s : steps) {
    // The answer is a JS expression, evaluated by the page, so it must be queued before the submit
    // that consumes it.
    page.eval("__answers.push(" + std::string(s.answer) + ")");
    // Two leading spaces plus a trailing space and newline; the sent link must arrive without
    // them.
    type_and("  https://doska.velmor.ru/board?u=1&sig=ab \n", s.how);
    ++sent;
    EXPECT_TRUE(page.wait_for("__calls.length === " + std::to_string(sent))) << s.answer;
    EXPECT_TRUE(
        page.wait_for("document.getElementById('err').textContent === " + js_string(s.error_line)))
        << s.answer << " shows " << error_line();
  }
  // The exact text of the first call is compared, so the key order the page produces matters here;
  // the Set check then shows that all five calls, one per step, had identical text.
  EXPECT_EQ(
      page.eval("__calls[0]"),
      R"({"command":"save_board_link","args":{"link":"https://doska.velmor.ru/board?u=1&sig=ab"}})");
  EXPECT_EQ(page.eval("new Set(__calls.map(c => JSON.stringify(c))).size"), "1");
  EXPECT_EQ(page.eval("__closes"), "0") << "the page never closes its own window";
}

// ---- Focus timer ------------------------------------------------------------------------------

struct TimerCase {
  std::string_view query;
  std::string_view first_shown;
};

class FocusTimerFirstTick : public ::testing::TestWithParam<TimerCase> {};

TEST_P(FocusTimerFirstTick, ShowsTheWholePeriod) {
  // Each parameter loads a fresh page, in the small widget view of 238×96.
  PageView page("tuvir://localhost/pomodoro.html" + std::string(GetParam().query),
                {.width = 238, .height = 96});
  // The page starts with `--:--`; waiting for it to change means the first real tick has run
  // before the exact text is checked.
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent !== '--:--'"));
  EXPECT_EQ(page.eval("document.getElementById('time').textContent"),
            js_string(GetParam().first_shown));
  // A dash offset of 0 draws the whole ring; the offset grows as time is used up.
  EXPECT_EQ(page.eval("parseFloat(document.getElementById('fg').style.strokeDashoffset)"), "0")
      << "a full ring";
  expect_no_page_errors(page);
}

// The cases cover how minutes are read: a missing, empty or non-numeric value gives 45; 0 and -5
// are raised to 1; "30x" gives 30 and "2.5" gives 2, matching a reading of the leading integer
// digits; 120 shows as "120:00", not capped and not split into hours.
INSTANTIATE_TEST_SUITE_P(
    MinutesFromTheQuery, FocusTimerFirstTick,
    ::testing::Values(TimerCase{"?m=25", "25:00"}, TimerCase{"", "45:00"},
                      TimerCase{"?m=", "45:00"}, TimerCase{"?m=0", "01:00"},
                      TimerCase{"?m=-5", "01:00"}, TimerCase{"?m=30x", "30:00"},
                      TimerCase{"?m=2.5", "02:00"}, TimerCase{"?m=120", "120:00"},
                      TimerCase{"?m=%2045", "45:00"}, TimerCase{"?m=abc", "45:00"}));

// Each test builds its own page, since they differ in URL, view options or bridge, so the helpers
// take the page as an argument.
class FocusTimerPage : public ::testing::Test {
 protected:
  std::string time_line(PageView& page) {
    return page.eval("document.getElementById('time').textContent");
  }
  // Moves the page's clock forward, as a sleeping computer does.
  void advance(PageView& page, int seconds) {
    // The page's clock offset is in milliseconds, so seconds are multiplied by 1000, e.g. 600 s
    // adds 600000. The display can only jump with it if the page computes remaining time from the
    // clock rather than by counting ticks.
    page.eval("__offset += " + std::to_string(seconds * 1000));
  }
};

TEST_F(FocusTimerPage, FollowsTheClockAcrossASleep) {
  PageView page("tuvir://localhost/pomodoro.html?m=25", {.width = 238, .height = 96});
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent === '25:00'"));
  advance(page, 600);
  // After 10 of 25 minutes the text must begin with "1"; waiting for that skips the last tick that
  // still showed 25:00.
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent.startsWith('1')"));
  // With 15:00 left of 25:00 the used fraction is 0.4, so the arc check below expects an offset
  // near 0.4 × 2π·28 ≈ 70.4 px.
  std::string shown = time_line(page);  // "15:00" or "14:5x", depending on the real time passed
  EXPECT_TRUE(shown == "\"15:00\"" || shown.starts_with("\"14:5")) << shown;
  // The arc follows the clock, a quarter of a pixel (of 2π·28) and a tick or two behind it.
  EXPECT_EQ(page.eval("Math.abs(parseFloat(fg.style.strokeDashoffset) -"
                      "  2 * Math.PI * 28 * (1 - (endAt - Date.now()) / 1000 / total)) < 0.6"),
            "true");
  // The period has not ended, so no command may have been sent yet.
  EXPECT_EQ(page.eval("__calls.length"), "0");
  expect_no_page_errors(page);
}

// Remaining time is rounded up to whole seconds: 500 and 999 ms in still show 25:00, 1001 ms shows
// 24:59, and 1 ms before the end shows 00:01, never 00:00 early.
TEST_F(FocusTimerPage, ASecondIsShownGoneOnlyOnceItHasPassed) {
  PageView page("tuvir://localhost/pomodoro.html?m=25", {.width = 238, .height = 96});
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent === '25:00'"));
  const std::pair<int, std::string_view> cases[] = {
      {500, "25:00"}, {999, "25:00"}, {1001, "24:59"}, {25 * 60 * 1000 - 1, "00:01"}};
  // `endAt - total * 1000` is the start time (total in seconds), so each case freezes Date.now at
  // start plus `after_ms`; the same eval returns how many delays were recorded so far.
  for (const auto& [after_ms, shown] : cases) {
    // The clock stands still at `after_ms` past the start until the next tick has shown it.
    const std::string ticks = page.eval("Date.now = () => endAt - total * 1000 + " +
                                        std::to_string(after_ms) + "; __delays.length");
    // Waiting for a new recorded delay ensures at least one tick ran under the frozen clock before
    // the text is read.
    ASSERT_TRUE(page.wait_for("__delays.length > " + ticks)) << after_ms;
    EXPECT_EQ(time_line(page), js_string(shown)) << after_ms << " ms after the start";
  }
  expect_no_page_errors(page);
}

TEST_F(FocusTimerPage, EndsOnceTellsTheShellAndClosesAfterThirtySeconds) {
  PageView page("tuvir://localhost/pomodoro.html?m=25", {.width = 238, .height = 96});
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent === '25:00'"));
  // 25 minutes plus an extra hour, so the first tick after the jump is already past the end.
  advance(page, 25 * 60 + 3600);  // slept past the end
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent === 'Перерыв!'"));
  EXPECT_EQ(page.eval("document.getElementById('emoji').textContent"), "\"🎉\"");
  EXPECT_EQ(page.eval("document.getElementById('hint').textContent"), "\"Отличная работа\"");
  EXPECT_EQ(page.eval("document.getElementById('card').classList.contains('done')"), "true");
  EXPECT_EQ(page.eval("Math.abs(parseFloat(fg.style.strokeDashoffset) - 2 * Math.PI * 28) < 0.01"),
            "true")
      << "an empty ring";
  // Exactly one call, with the period's minutes; expect_value ignores key order.
  expect_value(page, "__calls", R"([{"command":"pomodoro_done","args":{"minutes":25}}])");
  EXPECT_EQ(page.eval("__closes"), "0");

  // Counts the one-second ticks before the wait; 1.5 s of real time would have scheduled at least
  // one more had ticking continued after the end.
  const std::string ticks = page.eval("__delays.filter(ms => ms === 1000).length");
  PageView::spin(1500);  // no further tick, no second end
  EXPECT_EQ(page.eval("__delays.filter(ms => ms === 1000).length"), ticks)
      << "a tick after the end";
  EXPECT_EQ(time_line(page), "\"Перерыв!\"");
  EXPECT_EQ(page.eval("__calls.length"), "1");
  // Only one pending timer remains, the 30 s close.
  EXPECT_EQ(page.eval("__held.map(h => h.ms)"), "[30000]");
  EXPECT_EQ(page.eval("__delays.filter(ms => ms !== 1000)"), "[30000]")
      << "one-second ticks, then the close";
  // Runs the held 30 s timer immediately, so the test need not wait 30 real seconds.
  page.eval("__fire(30000)");
  EXPECT_TRUE(page.wait_for("__closes === 1"));
  expect_no_page_errors(page);
}

// Stopping by click before the end closes the window but must not report a finished period or show
// the done state.
TEST_F(FocusTimerPage, AClickClosesTheWindowWithoutEnding) {
  PageView page("tuvir://localhost/pomodoro.html?m=45", {.width = 238, .height = 96});
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent === '45:00'"));
  EXPECT_EQ(page.eval("document.getElementById('card').title"), "\"Клик — остановить\"");
  page.eval("document.getElementById('card').click()");
  EXPECT_TRUE(page.wait_for("__closes === 1"));
  EXPECT_EQ(page.eval("__calls.length"), "0");
  EXPECT_EQ(page.eval("document.getElementById('card').classList.contains('done')"), "false");
  expect_no_page_errors(page);
}

TEST_F(FocusTimerPage, CountsWhileTheWebFontNeverArrives) {
  // With the network silent, the font stylesheet never finishes loading.
  PageView page("tuvir://localhost/pomodoro.html?m=25",
                {.width = 238, .height = 96, .silent_network = true});
  EXPECT_TRUE(page.wait_for("document.getElementById('time').textContent === '25:00'"))
      << "the font stylesheet must not hold back the page's script";
  // The font is requested with display=swap, so text is drawn in a fallback font until the web
  // font arrives.
  EXPECT_EQ(page.eval("[...document.querySelectorAll('link[rel=stylesheet]')].some(l =>"
                      "  l.href.includes('family=Space+Grotesk:wght@500;600;700') &&"
                      "  l.href.includes('display=swap'))"),
            "true");
  // The computed family keeps the whole fallback list in order, which is what is drawn while the
  // font is pending.
  EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('time')).fontFamily"),
            js_string("\"Space Grotesk\", \"SF Pro Display\", -apple-system, "
                      "BlinkMacSystemFont, sans-serif"));
  // Still not loaded proves the countdown above started before the stylesheet settled.
  EXPECT_FALSE(page.loaded()) << "the stylesheet is still pending";
  expect_no_page_errors(page);
}

TEST_F(FocusTimerPage, WorksWithoutTheBridge) {
  // Without the bridge the end and the click cannot reach the shell, yet they must raise no page
  // error.
  PageView page("tuvir://localhost/pomodoro.html?m=1",
                {.bridge = false, .width = 238, .height = 96});
  ASSERT_TRUE(page.wait_for("document.getElementById('time').textContent === '01:00'"));
  // 61 seconds is one past the whole one-minute period.
  advance(page, 61);
  EXPECT_TRUE(page.wait_for("document.getElementById('time').textContent === 'Перерыв!'"));
  page.eval("document.getElementById('card').click(); __fire(30000)");
  // Gives any asynchronous failure from the calls above time to be recorded before the error
  // check.
  PageView::spin(300);
  expect_no_page_errors(page);
}

// ---- Sticker ----------------------------------------------------------------------------------

struct StickerCase {
  // Appended to the sticker page's URL; the other fields are what the page must show and send for
  // it.
  std::string_view query;
  std::string_view label;
  std::string_view icon;
  std::string_view text;
  std::string_view accent;       // the computed colour of the caption
  std::string_view click_sends;  // the arguments of open_target as JSON
};

class StickerPage : public ::testing::TestWithParam<StickerCase> {};

// For each kind the page shows label, icon and text, colours the caption and a 4px left border
// with the same accent, sends open_target during the click, and closes 220 ms later.
TEST_P(StickerPage, ShowsTheKindAndOpensItsTarget) {
  const auto& c = GetParam();
  PageView page("tuvir://localhost/sticky.html" + std::string(c.query));
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.eval("document.getElementById('label').textContent"), js_string(c.label));
  EXPECT_EQ(page.eval("document.getElementById('ic').textContent"), js_string(c.icon));
  EXPECT_EQ(page.eval("document.getElementById('text').textContent"), js_string(c.text));
  // No child elements means the text was inserted as text, not markup; the case with `<b>` tags
  // depends on this.
  EXPECT_EQ(page.eval("document.getElementById('text').children.length"), "0")
      << "markup in the text must stay text";
  EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('label')).color"),
            js_string(c.accent));
  EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('label')).textTransform"),
            "\"uppercase\"");
  EXPECT_EQ(page.eval("(() => { const s = getComputedStyle(document.getElementById('card'));"
                      "return [s.borderLeftColor, s.borderLeftWidth]; })()"),
            "[" + js_string(c.accent) + ",\"4px\"]");

  // Click and counts run in one eval, so the call must be sent inside the click handler while the
  // close is still pending.
  EXPECT_EQ(page.eval("document.getElementById('card').click(); [__calls.length, __closes]"),
            "[1,0]")
      << "open_target at once, the window close later";
  EXPECT_EQ(page.eval("__delays.slice(-1)"), "[220]");
  EXPECT_TRUE(page.wait_for("__closes === 1")) << "closes 220 ms after the click";
  expect_value(page, "__calls",
               R"([{"command":"open_target","args":)" + std::string(c.click_sends) + "}]");
  EXPECT_EQ(page.eval("document.getElementById('card').classList.contains('out')"), "true");
  expect_no_page_errors(page);
}

// An unknown kind like "foo" is sent as given but shown with the deadline look; an empty or
// missing type becomes "deadline"; "+" decodes to a space and %2B to "+"; an empty target becomes
// null; of two targets the first is taken; "constructor", a name every JS object inherits, still
// falls back to the deadline look.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StickerPage,
    ::testing::Values(
        StickerCase{"?type=note&text=Hi%20there&target=42", "Заметка ждёт разбора", "📝", "Hi there",
                    "rgb(91, 141, 239)", R"({"kind":"note","target":"42"})"},
        StickerCase{"?type=foo&text=x", "Скоро дедлайн", "⏰", "x", "rgb(255, 176, 32)",
                    R"({"kind":"foo","target":null})"},
        StickerCase{"?type=&text=x", "Скоро дедлайн", "⏰", "x", "rgb(255, 176, 32)",
                    R"({"kind":"deadline","target":null})"},
        StickerCase{"", "Скоро дедлайн", "⏰", "", "rgb(255, 176, 32)",
                    R"({"kind":"deadline","target":null})"},
        StickerCase{
            "?type=system&text=%D0%A3%D0%B2%D0%B5%D0%B4%D0%BE%D0%BC%D0%BB%D0%B5%D0%BD%D0%B8%D1%8F"
            "%20%D0%B2%D0%BA%D0%BB%D1%8E%D1%87%D0%B5%D0%BD%D1%8B",
            "Тувир ОС", "⚙️", "Уведомления включены", "rgb(152, 162, 174)",
            R"({"kind":"system","target":null})"},
        StickerCase{"?type=stale&text=a+b%2Bc&target=", "Давно без движения", "📌", "a b+c",
                    "rgb(255, 138, 61)", R"({"kind":"stale","target":null})"},
        StickerCase{"?type=pomodoro&text=%3Cb%3E25%3C%2Fb%3E&target=t1&target=t2",
                    "Помидоро завершён", "🍅", "<b>25</b>", "rgb(92, 203, 143)",
                    R"({"kind":"pomodoro","target":"t1"})"},
        StickerCase{"?type=constructor&text=%25D0", "Скоро дедлайн", "⏰", "%D0",
                    "rgb(255, 176, 32)", R"({"kind":"constructor","target":null})"},
        // Decoded once: a second decoding would show "A".
        StickerCase{"?type=note&text=%2541", "Заметка ждёт разбора", "📝", "%41",
                    "rgb(91, 141, 239)", R"({"kind":"note","target":null})"}));

// A sticker closes on its own: the held 12 s timer, when fired, starts the slide-out at once and
// the close follows, with no open_target since nothing was clicked.
TEST(StickerPageLife, ClosesItselfAfterTwelveSecondsAndClipsLongText) {
  std::string long_text;
  // 40 repetitions of a word and an encoded space, far more than two lines.
  for (int i = 0; i < 40; ++i) long_text += "слово%20";
  PageView page("tuvir://localhost/sticky.html?type=deadline&text=" + long_text);
  ASSERT_TRUE(page.loaded());
  // Two lines of 13.5px at line height 1.35, the rest cut off.
  EXPECT_EQ(page.eval("(() => { const t = document.getElementById('text');"
                      "return t.clientHeight <= 37 && t.scrollHeight > t.clientHeight + 10; })()"),
            "true");
  EXPECT_EQ(page.eval("__held.map(h => h.ms)"), "[12000]");
  page.eval("__fire(12000)");
  EXPECT_EQ(page.eval("document.getElementById('card').classList.contains('out')"), "true");
  EXPECT_TRUE(page.wait_for("__closes === 1"));
  EXPECT_EQ(page.eval("__calls.length"), "0");
  expect_no_page_errors(page);
}

TEST(StickerPageLife, SlidesOutWhenItCloses) {
  PageView page("tuvir://localhost/sticky.html?type=note&text=x");
  ASSERT_TRUE(page.loaded());
  // Halfway through the slide-out the card is on its way: partly transparent and shifted.
  const std::string halfway = page.eval(
      "(() => { const c = document.getElementById('card'); c.click();"
      "const a = c.getAnimations().find(x => x.animationName === 'out');"
      "if (!a) return 'no slide-out';"
      "a.pause(); a.currentTime = 125; const s = getComputedStyle(c);"
      "const shift = new DOMMatrix(s.transform).m41, opacity = parseFloat(s.opacity);"
      "return shift > 0 && shift < 24 && opacity > 0 && opacity < 1"
      "  ? 'moving' : 'jumped: ' + s.transform + ' ' + s.opacity; })()");
  EXPECT_EQ(halfway, "\"moving\"");
  expect_no_page_errors(page);
}

// Two clicks give two calls and two closes, so repeats are not suppressed; without the bridge a
// click still slides the card out, and 400 ms covers the 220 ms close without any recorded error.
TEST(StickerPageLife, EveryClickSendsAgainAndAMissingBridgeIsSwallowed) {
  {
    PageView page("tuvir://localhost/sticky.html?type=note&text=x&target=n1");
    page.eval("const c = document.getElementById('card'); c.click(); c.click();");
    EXPECT_TRUE(page.wait_for("__closes === 2"));
    EXPECT_EQ(page.eval("__calls.length"), "2");
    expect_no_page_errors(page);
  }
  {
    PageView page("tuvir://localhost/sticky.html?type=note&text=x", {.bridge = false});
    page.eval("document.getElementById('card').click()");
    EXPECT_EQ(page.eval("document.getElementById('card').classList.contains('out')"), "true");
    PageView::spin(400);
    expect_no_page_errors(page);
  }
}

// ---- Window backgrounds -----------------------------------------------------------------------

// Each page's window shows the page's own background before the first paint: the colours given
// to the windows must be the pages' own.
TEST(PageBackgrounds, TheWindowsColoursAreThePagesOwn) {
  // Each page URL is paired with the colour its window is given before the first paint.
  struct Case {
    const char* url;
    shell::Colour colour;
  };
  const Case cases[] = {
      {"tuvir://localhost", app::LINK_ENTRY_BACKGROUND},
      {"tuvir://localhost/pomodoro.html?m=25", app::WIDGET_BACKGROUND},
      {"tuvir://localhost/sticky.html?type=note&text=x", app::STICKER_BACKGROUND},
  };
  for (const auto& c : cases) {
    PageView page(c.url);
    ASSERT_TRUE(page.loaded()) << c.url;
    // Built as computed-style text, so a colour with red 1, green 2, blue 3 must read `"rgb(1, 2,
    // 3)"`, quotes included.
    const std::string expected = "\"rgb(" + std::to_string(c.colour.red) + ", " +
                                 std::to_string(c.colour.green) + ", " +
                                 std::to_string(c.colour.blue) + ")\"";
    // The colour that fills the window: the body's, or the root's where the body has none.
    EXPECT_EQ(page.eval("(() => { const b = getComputedStyle(document.body).backgroundColor;"
                        " return b === 'rgba(0, 0, 0, 0)' ?"
                        " getComputedStyle(document.documentElement).backgroundColor : b; })()"),
              expected)
        << c.url;
  }
}

}  // namespace
}  // namespace tuvir::testing
