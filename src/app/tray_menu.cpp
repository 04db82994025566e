/*
 * Builds the tray icon and its menu at start, then turns menu clicks into actions: opening the
 * board, starting or stopping the focus-timer window, hiding or toggling stickers, relinking and
 * quitting. The "fstop" item is kept in a locked, lazily created cell so that clicks on any thread
 * can enable it when a timer starts and disable it when the timer is stopped. NOTIFY_ENABLED is
 * the shared sticker switch. setup_app has to store the stop item before clicks arrive; until
 * then, enabling or disabling it does nothing.
 */
#include "app/tray_menu.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "app/board_tasks.hpp"
#include "app/board_windows.hpp"
#include "app/notification_feed.hpp"
#include "app/page_colours.hpp"
#include "app/stickers.hpp"
#include "app/texts.hpp"
#include "context/icons.hpp"

namespace tuvir::app {

std::atomic<bool> NOTIFY_ENABLED{true};

namespace {

// Set once by the setup step, before any click can arrive; read afterwards.
struct StopItemCell {
  std::mutex lock;
  std::optional<shell::MenuItem> item;
};

StopItemCell& stop_item_cell() {
  static StopItemCell cell;
  return cell;
}

void set_stop_item(const shell::MenuItem& item) {
  auto& cell = stop_item_cell();
  std::lock_guard guard(cell.lock);
  // Only the first item is kept; a later call leaves the stored one in place.
  if (!cell.item) cell.item = item;
}

void set_stop_enabled(bool enabled) {
  // Does nothing until the setup step has stored the item; a failure to change it is ignored.
  if (auto item = stop_item()) (void)item->set_enabled(enabled);
}

void close_pomodoro(const shell::AppHandle& app) {
  if (auto window = app.get_window(POMODORO_LABEL)) (void)window->close();
}

void start_focus(const shell::AppHandle& app, std::uint32_t minutes) {
  set_stop_enabled(true);
  // An open timer is closed before the new one is built, since both use POMODORO_LABEL.
  close_pomodoro(app);
  auto position = pomodoro_position(app.primary_monitor());
  (void)app.build_window(pomodoro_window_options(minutes, position));
}

}  // namespace

std::optional<shell::MenuItem> stop_item() {
  auto& cell = stop_item_cell();
  std::lock_guard guard(cell.lock);
  return cell.item;
}

std::optional<std::uint32_t> focus_minutes(std::string_view id) {
  if (id == "f25") return 25;
  if (id == "f45") return 45;
  if (id == "f90") return 90;
  return std::nullopt;
}

shell::LogicalPosition pomodoro_position(
    const shell::Expected<std::optional<shell::Monitor>>& monitor) {
  // Covers both a failed monitor query and the absence of a primary monitor.
  if (!monitor || !monitor->has_value()) return {60, 48};
  const shell::Monitor& m = **monitor;
  // From the monitor's own corner: the primary one need not start at (0, 0).
  const double left = static_cast<double>(m.x) / m.scale_factor;
  const double top = static_cast<double>(m.y) / m.scale_factor;
  const double width = static_cast<double>(m.width) / m.scale_factor;
  // 262 is the window width 238 plus the 24-point margin. For a monitor at (0, 0) that is 2880
  // pixels wide at scale 2, the left edge is 1440 - 262 = 1178 and the top is 44.
  return {left + width - 262, top + 44};
}

void place_pomodoro(const shell::AppHandle& app) {
  if (auto window = app.get_window(POMODORO_LABEL)) {
    (void)window->set_position(pomodoro_position(app.primary_monitor()));
  }
}

shell::WindowOptions pomodoro_window_options(std::uint32_t minutes,
                                             shell::LogicalPosition position) {
  shell::WindowOptions options;
  options.label = POMODORO_LABEL;
  options.content = shell::LocalPage{"pomodoro.html?m=" + std::to_string(minutes)};
  options.title = "";
  options.inner_size = {238, 96};
  options.position = position;
  options.resizable = false;
  options.decorations = false;
  options.always_on_top = true;
  options.focus = false;
  options.shadow = false;
  // A desktop widget: not a task of its own, never in the window switcher, on every workspace.
  options.role = shell::WindowRole::Utility;
  options.skip_taskbar = true;
  options.accepts_focus = false;
  options.all_workspaces = true;
  options.background = WIDGET_BACKGROUND;
  return options;
}

shell::Result setup_app(const shell::AppHandle& handle) {
  // A copy, so the feed lambda below can capture the handle by value.
  const shell::AppHandle app = handle;

  std::vector<shell::MenuItem> entries;
  entries.reserve(TRAY_ITEMS.size());
  // Items first, in menu order, then the separators; the menu puts them in their places.
  std::vector<std::optional<shell::MenuItem>> slots(TRAY_ITEMS.size());
  for (std::size_t i = 0; i < TRAY_ITEMS.size(); ++i) {
    const TrayItem& spec = TRAY_ITEMS[i];
    if (spec.is_separator()) continue;
    auto item = app.make_menu_item(std::string(spec.id), std::string(spec.label), spec.enabled);
    if (!item) return shell::error(std::move(item.error()));
    // Remembered for later; TRAY_ITEMS lists this item disabled, and start_focus enables it.
    if (spec.id == "fstop") set_stop_item(*item);
    slots[i] = std::move(*item);
  }
  for (std::size_t i = 0; i < TRAY_ITEMS.size(); ++i) {
    if (!TRAY_ITEMS[i].is_separator()) continue;
    auto separator = app.make_separator();
    if (!separator) return shell::error(std::move(separator.error()));
    slots[i] = std::move(*separator);
  }
  // Every index was filled by one of the two loops, so each slot holds a value when it is
  // dereferenced here.
  for (auto& slot : slots) entries.push_back(std::move(*slot));

  auto menu = app.make_menu(entries);
  if (!menu) return shell::error(std::move(menu.error()));

  auto icon = app.image_from_png(context::APP_ICON_PNG);
  if (!icon) return shell::error(std::move(icon.error()));

  shell::TrayOptions tray;
  tray.icon = std::move(*icon);
  tray.menu = *menu;
  tray.menu_on_left_click = true;
  tray.on_menu_event = on_tray_menu_event;
  // Each failing step returns its error at once, so neither the first window nor the feed is
  // started after a failure.
  if (auto built = app.build_tray(std::move(tray)); !built) return built;

  // The first window comes when the store answers; the tray answers meanwhile. The board is the
  // likely one: its view gets ready while the store is asked.
  request_board_or_login_at_start(app);
  app.prepare_remote_window();

  // The notification feed runs as its own task with its own copy of the handle.
  app.spawn([app] { poll_notifications(app); });
  return {};
}

void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
  const std::string_view id = event.id;
  if (id == "open") {
    request_board_or_login(app);
  } else if (auto minutes = focus_minutes(id)) {
    start_focus(app, *minutes);
  } else if (id == "fstop") {
    set_stop_enabled(false);
    close_pomodoro(app);
  } else if (id == "nhide") {
    close_all_stickers(app);
  } else if (id == "ntoggle") {
    bool was_on = NOTIFY_ENABLED.load();
    // The loop retries until the flip succeeds. A failed exchange reloads was_on, so afterwards it
    // holds the value that was replaced.
    while (!NOTIFY_ENABLED.compare_exchange_weak(was_on, !was_on)) {
    }
    // Turning stickers off hides every open one now; turning them on shows a system sticker saying
    // so.
    if (was_on) {
      close_all_stickers(app);
    } else {
      show_sticky(app, {.kind = "system", .text = std::string(NOTIFY_ON_TEXT), .target = {}});
    }
  } else if (id == "relink") {
    run_board_task(app, [app] { (void)relink_board(app); });
  } else if (id == "quit") {
    // If the exit request fails, cleanup_and_exit(0) is called instead.
    if (!app.exit(0)) app.cleanup_and_exit(0);
  }
}

namespace testing {
void reset_menu_state() {
  auto& cell = stop_item_cell();
  std::lock_guard guard(cell.lock);
  cell.item.reset();
  NOTIFY_ENABLED = true;
}
}  // namespace testing

}  // namespace tuvir::app
