#pragma once

// The setup step (tray icon and menu, first window, the feed) and the tray menu's clicks,
// with the focus-timer window "pomodoro".

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/app_handle.hpp"

namespace tuvir::app {

struct TrayItem {
  std::string_view id;  // empty for a separator
  std::string_view label;
  bool enabled = true;
  [[nodiscard]] bool is_separator() const { return id.empty(); }
};

inline constexpr std::array<TrayItem, 11> TRAY_ITEMS{{
    {"open", "Открыть доску", true},
    {},
    {"f25", "🍅 Фокус 25 минут", true},
    {"f45", "🍅 Фокус 45 минут", true},
    {"f90", "🍅 Фокус 90 минут", true},
    {"fstop", "⏹ Остановить таймер", false},
    {},
    {"nhide", "🙈 Скрыть уведомления сейчас", true},
    {"ntoggle", "🔔 Уведомления: вкл / выкл", true},
    {"relink", "Сменить ссылку доски…", true},
    {"quit", "Выйти из Тувир ОС", true},
}};

inline constexpr std::string_view POMODORO_LABEL = "pomodoro";

// Stickers are on. Written only by the "ntoggle" click.
extern std::atomic<bool> NOTIFY_ENABLED;

// The menu item "fstop", once the setup step has made it.
[[nodiscard]] std::optional<shell::MenuItem> stop_item();

// The focus minutes of a focus item id ("f25" → 25), or nullopt.
[[nodiscard]] std::optional<std::uint32_t> focus_minutes(std::string_view id);

// Top-left of the focus-timer window: 24 points from the right edge of the primary screen, 44
// below its top; (60, 48) without a primary monitor.
[[nodiscard]] shell::LogicalPosition pomodoro_position(
    const shell::Expected<std::optional<shell::Monitor>>& monitor);
[[nodiscard]] shell::WindowOptions pomodoro_window_options(std::uint32_t minutes,
                                                           shell::LogicalPosition position);
// Moves the open focus-timer window to its place on the primary monitor as it is now.
void place_pomodoro(const shell::AppHandle& app);

// Run once when the event loop is ready. An error is fatal.
shell::Result setup_app(const shell::AppHandle& app);
void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);

namespace testing {
// Forgets the stop item and turns stickers on again (tests only).
void reset_menu_state();
}  // namespace testing

}  // namespace tuvir::app
