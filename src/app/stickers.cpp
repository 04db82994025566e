#include "app/stickers.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <mutex>

#include "app/page_colours.hpp"
#include "app/tray_menu.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace tuvir::app {

namespace {

// Stickers requested past the mute gate; the value before each addition picks the slot.
std::atomic<std::uint32_t> STICKY_COUNTER{0};

constexpr shell::LogicalPosition kFallbackPosition{900, 60};

// Screen changes seen so far: a sticker placed while one came is placed again.
std::atomic<std::uint64_t> SCREEN_CHANGES{0};

// The slots of the newest stickers, so that each keeps its own when the screen changes. More
// than can be open at once: each new sticker closes all but the two before it.
class SlotBook {
 public:
  void note(std::string label, std::uint32_t slot) {
    std::lock_guard guard(lock_);
    recent_.emplace_back(std::move(label), slot);
    if (recent_.size() > kKept) recent_.pop_front();
  }
  std::optional<std::uint32_t> slot_of(std::string_view label) {
    std::lock_guard guard(lock_);
    for (const auto& [known, slot] : recent_) {
      if (known == label) return slot;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex lock_;
  std::deque<std::pair<std::string, std::uint32_t>> recent_;
};

SlotBook& slot_book() {
  static SlotBook book;
  return book;
}

}  // namespace

bool is_sticker_label(std::string_view label) {
  return label.size() >= 7 && label.starts_with("sticky-");
}

std::vector<std::pair<std::string, shell::Window>> find_sticky_windows(
    std::vector<shell::Window> windows) {
  std::vector<std::pair<std::string, shell::Window>> stickers;
  for (auto& window : windows) {
    if (is_sticker_label(window.label())) stickers.emplace_back(window.label(), std::move(window));
  }
  return stickers;
}

void close_all_stickers(const shell::AppHandle& app) {
  for (const auto& [label, window] : find_sticky_windows(app.windows())) (void)window.close();
}

std::string sticker_label(std::chrono::system_clock::time_point now) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const auto value = nanos > 0 ? static_cast<std::uint64_t>(nanos) : std::uint64_t{0};
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return "sticky-" + std::string(digits, end);
}

std::string sticker_page_url(const StickyRequest& request) {
  std::string url = "sticky.html?type=" + request.kind;
  url += "&text=";
  url += platform::percent_encode_unreserved(platform::utf8_prefix(request.text, STICKY_TEXT_MAX));
  if (request.target) {
    url += "&target=";
    url += platform::percent_encode_unreserved(*request.target);
  }
  return url;
}

shell::LogicalPosition sticker_position(
    const shell::Expected<std::optional<shell::Monitor>>& monitor, std::uint32_t slot) {
  if (!monitor || !monitor->has_value()) return kFallbackPosition;
  const shell::Monitor& m = **monitor;
  const double left = static_cast<double>(m.x) / m.scale_factor;
  const double top = static_cast<double>(m.y) / m.scale_factor;
  const double width = static_cast<double>(m.width) / m.scale_factor;
  const double height = static_cast<double>(m.height) / m.scale_factor;
  return {left + width - 372, top + height - 148 - 118.0 * slot};
}

shell::WindowOptions sticker_window_options(std::string label, std::string page_url,
                                            shell::LogicalPosition position) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.content = shell::LocalPage{std::move(page_url)};
  options.title = "";
  options.inner_size = {348, 104};
  options.position = position;
  options.resizable = false;
  options.decorations = false;
  options.always_on_top = true;
  options.focus = false;
  options.shadow = false;
  // A passing message: not a task of its own, never in the window switcher, on every workspace.
  options.role = shell::WindowRole::Notification;
  options.skip_taskbar = true;
  options.accepts_focus = false;
  options.all_workspaces = true;
  options.background = STICKER_BACKGROUND;
  return options;
}

void show_sticky(const shell::AppHandle& app, const StickyRequest& request) {
  if (request.kind != "system" && !NOTIFY_ENABLED.load()) return;

  auto stickers = find_sticky_windows(app.windows());
  if (stickers.size() > STICKY_KEEP) {
    std::ranges::sort(stickers, {}, &std::pair<std::string, shell::Window>::first);
    const auto oldest = stickers.size() - STICKY_KEEP;
    for (std::size_t i = 0; i < oldest; ++i) (void)stickers[i].second.close();
  }

  const std::uint32_t slot = STICKY_COUNTER.fetch_add(1) % STICKY_SLOTS;
  std::string label = sticker_label(std::chrono::system_clock::now());
  // Before the build: a screen change handled once the window is open moves it too.
  slot_book().note(label, slot);
  const std::uint64_t screen = SCREEN_CHANGES.load();
  const auto position = sticker_position(app.primary_monitor(), slot);
  // A failed build shows nothing; its slot stays used and the timer below finds no window.
  auto built = app.build_window(sticker_window_options(label, sticker_page_url(request), position));
  // Off the main thread, the screen may have changed between the monitor's answer and the
  // build, and the stickers already open were moved without this one.
  if (built && SCREEN_CHANGES.load() != screen) {
    (void)built->set_position(sticker_position(app.primary_monitor(), slot));
  }
  close_sticky_later(app, std::move(label));
}

void place_stickers(const shell::AppHandle& app) {
  SCREEN_CHANGES.fetch_add(1);
  const auto monitor = app.primary_monitor();
  for (const auto& [label, window] : find_sticky_windows(app.windows())) {
    if (const auto slot = slot_book().slot_of(label)) {
      (void)window.set_position(sticker_position(monitor, *slot));
    }
  }
}

void close_sticky_later(const shell::AppHandle& app, std::string label) {
  // A main-loop timer rather than a sleeping worker: nothing runs while the sticker is up.
  app.run_after(STICKY_LIFETIME, [app, label = std::move(label)] {
    if (auto window = app.get_window(label)) (void)window->close();
  });
}

namespace testing {
void set_sticky_counter(std::uint32_t value) {
  STICKY_COUNTER = value;
}
std::uint32_t sticky_counter() {
  return STICKY_COUNTER.load();
}
}  // namespace testing

}  // namespace tuvir::app
