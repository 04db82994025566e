#pragma once

// What the application needs of a desktop toolkit. One implementation per platform
// (shell/gtk), and a recording one for the tests. The application never uses this directly: it
// goes through AppHandle, Window and MenuItem.
//
// Thread rules for implementations: every operation may be called from any thread. Window, menu
// and tray work runs on the main thread: called elsewhere, it is posted to the main loop and the
// caller waits for its result. Handlers given to the backend are called on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/geometry.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/run_event.hpp"
#include "shell/window.hpp"

namespace tuvir::shell {

struct WindowRef {
  WindowId id = 0;
  std::string label;
};

class Backend : public std::enable_shared_from_this<Backend> {
 public:
  virtual ~Backend() = default;

  // Windows, found by label. A label is taken from the build until the close.
  virtual std::optional<WindowRef> find_window(std::string_view label) = 0;
  virtual std::vector<WindowRef> list_windows() = 0;
  // Fails if the label is taken.
  virtual Expected<WindowRef> build_window(WindowOptions options) = 0;
  virtual Result show_window(WindowId id) = 0;
  virtual Result hide_window(WindowId id) = 0;
  virtual Result close_window(WindowId id) = 0;
  virtual Result focus_window(WindowId id) = 0;
  virtual Result unminimize_window(WindowId id) = 0;
  virtual Expected<bool> is_window_minimized(WindowId id) = 0;
  // See Window::load_failed. A window that shows a failed load of a remote page loads that page
  // again by itself when the network comes back.
  virtual Expected<bool> window_load_failed(WindowId id) = 0;
  virtual Result navigate_window(WindowId id, std::string url) = 0;
  // Moves the window's top-left corner to `position` (logical points on the desktop).
  virtual Result move_window(WindowId id, LogicalPosition position) = 0;
  virtual Result set_window_event_handler(WindowId id, WindowEventHandler handler) = 0;
  // Makes ready, out of sight, what the next window with remote content needs, so that its build
  // only loads the page. Only a hint: the next window built takes the preparation if its content
  // is remote and drops it otherwise; left unused for a while, it is dropped as well.
  virtual void prepare_remote_window() = 0;

  // The primary monitor, or nullopt when the desktop names none.
  virtual Expected<std::optional<Monitor>> primary_monitor() = 0;

  // Menus and the tray icon.
  virtual Expected<MenuItemId> make_menu_item(std::string id, std::string label, bool enabled) = 0;
  virtual Expected<MenuItemId> make_separator() = 0;
  virtual Result set_menu_item_enabled(MenuItemId item, bool enabled) = 0;
  virtual Expected<MenuId> make_menu(std::vector<MenuItemId> entries) = 0;
  virtual Expected<Image> image_from_png(std::span<const std::uint8_t> png) = 0;
  // The icon stays until the process ends.
  virtual Result build_tray(TrayOptions options) = 0;

  // Raises an exit request with the code; unless prevented, the event loop ends and the process
  // exits with it. Fails when the request cannot be delivered (the loop is gone).
  virtual Result request_exit(int code) = 0;
  // The shell's clean-up before exit (the single-instance socket among it), then the process ends.
  [[noreturn]] virtual void cleanup_and_exit(int status) = 0;

  // Runs `task` on the main thread: at once when called there, else posted to the event loop
  // (not waited for). Fails when the loop is gone.
  virtual Result run_on_main(std::function<void()> task) = 0;
  // Runs `task` once on the main thread after `delay`.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` on a worker thread, detached.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace tuvir::shell
