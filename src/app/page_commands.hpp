#pragma once

// The commands that the embedded pages call: "save_board_link", "open_target", "pomodoro_done",
// "open_external" and "reset_link".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stickers.hpp"
#include "platform/url/url.hpp"
#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"

namespace tuvir::app {

// The helper programs the commands start, never waited for.
#ifdef __APPLE__
inline constexpr std::string_view SOUND_PROGRAM = "afplay";
inline constexpr std::string_view SOUND_ARGUMENT = "/System/Library/Sounds/Glass.aiff";
inline constexpr std::string_view BROWSER_OPENER = "open";
#else
inline constexpr std::string_view SOUND_PROGRAM = "canberra-gtk-play";
inline constexpr std::string_view SOUND_ARGUMENT = "--id=complete";
inline constexpr std::string_view BROWSER_OPENER = "xdg-open";
#endif

// The application's page-command handler. Returns false for a command it does not know; the
// shell then answers "Command {} not found". Otherwise it answers the page exactly once: null for
// success, else the error text as a JSON string. The commands that read or store the board link
// ("save_board_link", "open_target", "reset_link") answer later, from a board task.
bool handle_invoke(const shell::AppHandle& app, shell::Invocation& invocation);

// Brings the existing board window forward on `address`: navigate, unminimize, show, focus, each
// whatever the one before it gave. Runs on the main thread.
void refocus_main_window(const shell::Window& main, const platform::Url& address);

// The address "open_target" opens: for the task kinds with a target, the link with "task=" and
// the target (unencoded) appended; else the link itself.
[[nodiscard]] std::string target_address(std::string_view link, std::string_view kind,
                                         const std::optional<std::string>& target);

// The sticker shown at the end of a focus period of `minutes`.
[[nodiscard]] StickyRequest pomodoro_sticky(std::uint32_t minutes);

namespace testing {
// Starts a program by name with its arguments; true when it started.
using ProcessStarter =
    std::function<bool(std::string_view program, const std::vector<std::string>& args)>;
// Replaces the way helper programs are started; an empty starter restores the real one.
void set_process_starter(ProcessStarter starter);
}  // namespace testing

}  // namespace tuvir::app
