#pragma once

// A recording shell backend for unit tests of the application logic: windows, menus and the tray
// are plain records; every operation is logged; failures can be injected per operation.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/backend.hpp"

namespace tuvir::testing {

class FakeBackend final : public shell::Backend {
 public:
  struct FakeWindow {
    shell::WindowId id = 0;
    shell::WindowOptions options;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool load_failed = false;  // shows the engine's error page; a navigation clears it
    std::string current_url;   // the content, then each navigation
    shell::WindowEventHandler handler;
  };

  struct FakeMenuItem {
    std::string id;  // empty for a separator
    std::string label;
    bool enabled = true;
    bool separator = false;
  };

  // The closures handed to the fake (window handlers, the tray's click handler, timers, spawned
  // tasks) hold handles of it. The pointer returned here lets go of those closures once the test
  // lets go of it, so that the fake and what they captured are freed.
  static std::shared_ptr<FakeBackend> make();
  [[nodiscard]] shell::AppHandle handle() { return shell::AppHandle(shared_from_this()); }

  // --- what the tests look at ---
  std::vector<std::string> log;               // "build main", "close setup", "show main", ...
  std::map<std::string, FakeWindow> windows;  // open windows by label; listed in build order
  std::vector<shell::WindowOptions> builds;   // every successful build, in order
  std::vector<FakeMenuItem> menu_items;       // by handle - 1
  std::vector<std::vector<shell::MenuItemId>> menus;
  std::optional<shell::TrayOptions> tray;
  std::vector<int> exit_requests;
  std::vector<std::function<void()>> spawned;  // detached tasks, not run
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  int main_tasks = 0;  // tasks handed to run_on_main (run at once, as on the main thread)
  // Asks to ready the next remote window; each remembers how many builds came before it.
  std::vector<std::size_t> remote_preparations;

  // --- failure injection and desktop state ---
  std::set<std::string> fail_build;  // labels whose build fails
  bool fail_every_build = false;     // for labels not known in advance
  bool fail_is_minimized = false;
  bool fail_load_failed = false;  // the load state query fails
  bool fail_menu_item = false;
  bool fail_separator = false;
  bool fail_menu = false;
  bool fail_image = false;
  bool fail_tray = false;
  bool fail_exit = false;
  bool fail_run_on_main = false;  // the event loop is gone: tasks are refused, not run
  shell::Expected<std::optional<shell::Monitor>> monitor = std::optional<shell::Monitor>();
  // Runs inside each build, before the window opens: what the main thread does meanwhile.
  std::function<void()> before_build;

  // The user's close request; returns true when the window closed.
  bool user_close(const std::string& label);
  void minimize(const std::string& label) { windows.at(label).minimized = true; }
  // The page of the window could not be loaded.
  void fail_load(const std::string& label) { windows.at(label).load_failed = true; }
  [[nodiscard]] bool is_open(const std::string& label) const { return windows.contains(label); }
  [[nodiscard]] const FakeWindow& window(const std::string& label) const {
    return windows.at(label);
  }
  void clear_log() { log.clear(); }

  // --- shell::Backend ---
  std::optional<shell::WindowRef> find_window(std::string_view label) override;
  std::vector<shell::WindowRef> list_windows() override;
  shell::Expected<shell::WindowRef> build_window(shell::WindowOptions options) override;
  shell::Result show_window(shell::WindowId id) override;
  shell::Result hide_window(shell::WindowId id) override;
  shell::Result close_window(shell::WindowId id) override;
  shell::Result focus_window(shell::WindowId id) override;
  shell::Result unminimize_window(shell::WindowId id) override;
  shell::Expected<bool> is_window_minimized(shell::WindowId id) override;
  shell::Expected<bool> window_load_failed(shell::WindowId id) override;
  shell::Result navigate_window(shell::WindowId id, std::string url) override;
  // Logged as "move LABEL X Y"; the window's options.position follows.
  shell::Result move_window(shell::WindowId id, shell::LogicalPosition position) override;
  shell::Result set_window_event_handler(shell::WindowId id,
                                         shell::WindowEventHandler handler) override;
  void prepare_remote_window() override { remote_preparations.push_back(builds.size()); }
  shell::Expected<std::optional<shell::Monitor>> primary_monitor() override { return monitor; }
  shell::Expected<shell::MenuItemId> make_menu_item(std::string id, std::string label,
                                                    bool enabled) override;
  shell::Expected<shell::MenuItemId> make_separator() override;
  shell::Result set_menu_item_enabled(shell::MenuItemId item, bool enabled) override;
  shell::Expected<shell::MenuId> make_menu(std::vector<shell::MenuItemId> entries) override;
  shell::Expected<shell::Image> image_from_png(std::span<const std::uint8_t> png) override;
  shell::Result build_tray(shell::TrayOptions options) override;
  shell::Result request_exit(int code) override;
  [[noreturn]] void cleanup_and_exit(int status) override;
  shell::Result run_on_main(std::function<void()> task) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void spawn(std::function<void()> task) override;

 private:
  FakeWindow* by_id(shell::WindowId id);
  void drop_closures();
  shell::WindowId next_id_ = 1;
};

}  // namespace tuvir::testing
