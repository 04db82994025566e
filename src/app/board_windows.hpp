#pragma once

// The board window "main" (the board site at the user's link, kept on the link's host) and the
// link-entry window "setup" (the embedded page where the link is pasted).
//
// `relink_board` and the `show_board_or_login` pair read or store the link, which may wait on the
// credential store for as long as the user takes: they run as board tasks (board_tasks.hpp).

#include <string>
#include <string_view>

#include "platform/url/url.hpp"
#include "shell/app_handle.hpp"

namespace tuvir::app {

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view SETUP_LABEL = "setup";

[[nodiscard]] shell::WindowOptions main_window_options(const platform::Url& link,
                                                       std::string kept_host);
[[nodiscard]] shell::WindowOptions setup_window_options();

// Shows the board window if one is open, not minimized and showing its page (it keeps that page);
// otherwise builds it on `link`, then closes the link-entry window. A board whose last load
// failed shows only the web engine's error page, so it is built again like a minimized one.
shell::Result open_main_window(const shell::AppHandle& app, std::string_view link);
// Replaces any link-entry window with a new one.
shell::Result show_login_window(const shell::AppHandle& app);
// Forgets the link, closes both windows and opens a new link-entry window.
shell::Result relink_board(const shell::AppHandle& app);
// The board window on the stored link, else the link-entry window; errors are dropped.
void show_board_or_login(const shell::AppHandle& app);
// The same at start, falling back to the link-entry window when the board cannot be opened.
void show_board_or_login_at_start(const shell::AppHandle& app);

// The board window stays on the scheme and host of its link: any port, path or user; no other
// host or scheme. A link without a host (or with an empty one) lets nothing through.
[[nodiscard]] bool is_board_navigation(std::string_view kept_scheme, std::string_view kept_host,
                                       const platform::Url& target);
// The user's close hides the board window instead of closing it.
void on_main_window_event(const shell::Window& main, const shell::WindowEvent& event);

}  // namespace tuvir::app
