#pragma once

// A real WebKitGTK window on one embedded page, served by serve_page under the local scheme, with
// a recording stand-in for the shell's script bridge and a clock the test can move forward.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace tuvir::testing {

struct PageViewOptions {
  bool bridge = true;  // define window.tuvirShell
  int width = 348;
  int height = 104;
  // Outside connections reach a listener that never answers (a network that hangs) instead of
  // failing at once. The page's load then never finishes, so the view does not wait for it.
  bool silent_network = false;
};

class PageView {
 public:
  // Loads `address` ("tuvir://localhost/sticky.html?...") and waits until it has loaded (with a
  // silent network: only starts the load).
  explicit PageView(std::string_view address, PageViewOptions options = {});
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Runs `script` in the page; its value as JSON ("undefined" when it has none).
  std::string eval(std::string_view script);
  // Whether `predicate` became true within a generous timeout, checked every 50 ms.
  bool wait_for(std::string_view predicate, int timeout_ms = 20000);
  // Lets the main loop run for `ms`.
  static void spin(int ms);

  bool loaded() const { return loaded_; }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

// The recording bridge and the clock, as installed into every page at document start:
//   __calls    [{command, args}] of every invoke
//   __answers  queue of answers for the next invokes: {ok: true} or {error: value}
//   __closes   number of closeWindow calls
//   __offset   milliseconds added to Date.now()
//   __delays   the delay of every setTimeout call, in order
//   __held     timers of 5 s or more, held back until __fire(ms) runs them
//   __errors   uncaught errors and unhandled rejections of the page
inline constexpr std::string_view kHarnessScript = R"js(
(() => {
  window.__errors = [];
  addEventListener('error', (e) => __errors.push(String(e.message)));
  addEventListener('unhandledrejection', (e) => __errors.push('rejection: ' + String(e.reason)));
  const realNow = Date.now.bind(Date);
  window.__offset = 0;
  Date.now = () => realNow() + window.__offset;
  const realSetTimeout = window.setTimeout.bind(window);
  window.__held = [];
  window.__delays = [];
  window.setTimeout = (fn, ms, ...rest) => {
    __delays.push(ms);
    if (ms >= 5000) { __held.push({ fn, ms }); return 0; }
    return realSetTimeout(fn, ms, ...rest);
  };
  window.__fire = (ms) => {
    const due = __held.filter((h) => h.ms === ms);
    __held = __held.filter((h) => h.ms !== ms);
    due.forEach((h) => h.fn());
    return due.length;
  };
})();
)js";

inline constexpr std::string_view kBridgeScript = R"js(
(() => {
  window.__calls = [];
  window.__answers = [];
  window.__closes = 0;
  window.tuvirShell = {
    invoke(command, args) {
      __calls.push({ command, args });
      const a = __answers.shift() || { ok: true };
      return a.ok ? Promise.resolve(null) : Promise.reject(a.error);
    },
    closeWindow() { __closes++; return Promise.resolve(null); },
  };
})();
)js";

}  // namespace tuvir::testing
