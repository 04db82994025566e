#pragma once

// The shell's backend on GTK 3 and WebKitGTK 4.1.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>

#include "context/app_context.hpp"
#include "platform/single_instance.hpp"
#include "shell/backend.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/throttled_log.hpp"

namespace tuvir::shell::gtk {

class GtkBackend final : public Backend, private WindowHost {
 public:
  // Made on the main thread before GTK is initialised; start() finishes it.
  GtkBackend(context::AppContext context, Builder builder);
  ~GtkBackend() override;

  // Kept for the run; its socket file goes on every exit path.
  void keep_guard(std::unique_ptr<platform::SingleInstanceGuard> guard) {
    guard_ = std::move(guard);
  }
  // Initialises GTK on X11 and everything that needs it.
  [[nodiscard]] Result start();
  // The event loop, until the process ends.
  [[noreturn]] void run(RunEventHandler on_event);

  std::optional<WindowRef> find_window(std::string_view label) override;
  std::vector<WindowRef> list_windows() override;
  Expected<WindowRef> build_window(WindowOptions options) override;
  Result show_window(WindowId id) override;
  Result hide_window(WindowId id) override;
  Result close_window(WindowId id) override;
  Result focus_window(WindowId id) override;
  Result unminimize_window(WindowId id) override;
  Expected<bool> is_window_minimized(WindowId id) override;
  Expected<bool> window_load_failed(WindowId id) override;
  Result navigate_window(WindowId id, std::string url) override;
  Result move_window(WindowId id, LogicalPosition position) override;
  Result set_window_event_handler(WindowId id, WindowEventHandler handler) override;
  void prepare_remote_window() override;

  Expected<std::optional<Monitor>> primary_monitor() override;

  Expected<MenuItemId> make_menu_item(std::string id, std::string label, bool enabled) override;
  Expected<MenuItemId> make_separator() override;
  Result set_menu_item_enabled(MenuItemId item, bool enabled) override;
  Expected<MenuId> make_menu(std::vector<MenuItemId> entries) override;
  Expected<Image> image_from_png(std::span<const std::uint8_t> png) override;
  Result build_tray(TrayOptions options) override;

  Result request_exit(int code) override;
  [[noreturn]] void cleanup_and_exit(int status) override;
  Result run_on_main(std::function<void()> task) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void spawn(std::function<void()> task) override;

 private:
  void close_by_user(WindowId id) override;

  // Main thread only from here on.
  Expected<WindowRef> build_on_main(WindowOptions options);
  Result close_on_main(WindowId id);
  // Runs `fn` with the window on the main thread; a closed window is an error.
  template <class F>
  auto with_window(WindowId id, F fn) -> std::invoke_result_t<F&, WebWindow&>;
  WebKitWebView* live_local_view() const;
  [[nodiscard]] ViewSetup view_setup(bool local) const;
  [[nodiscard]] std::unique_ptr<BridgeChannel> make_bridge(BridgeChannel::OnMessage on_message);
  void prepare_on_main();
  // One call from the page of window `id`, as the bridge delivered it.
  // False when it drops the call unanswered.
  bool on_page_call(WindowId id, std::optional<PageMessage> message, Responder responder);
  void run_built_in(WindowId id, const std::string& command, const Responder& responder);
  void log_dropped_call();
  void check_window_count();
  void raise_exit_request(std::optional<int> code);
  static void on_screen_change(GdkScreen*, gpointer self);
  void emit(const RunEvent& event);
  void on_ready();
  [[noreturn]] void finish(int status);

  MainThread main_;
  context::AppContext context_;
  Builder builder_;
  std::unique_ptr<platform::SingleInstanceGuard> guard_;
  std::unique_ptr<WebContext> web_;
  std::string invoke_key_;
  std::vector<std::string> page_scripts_;  // the global scripts, with the key filled in
  GObjectPtr<GdkPixbuf> icon_;
  std::unique_ptr<Tray> tray_;
  std::map<WindowId, std::unique_ptr<WebWindow>> windows_;
  // Closed local windows kept for reuse (see WebWindow::park); as many as stickers stay open at
  // once, plus the focus widget.
  static constexpr std::size_t kSpareWindows = 5;
  std::vector<std::unique_ptr<WebWindow>> spare_;
  WindowId next_id_ = 1;
  // The view made ready for the next remote window (prepare_remote_window), and a count of the
  // preparations, by which a late drop tells its own from a newer one.
  std::unique_ptr<PreparedView> prepared_;
  std::uint64_t preparations_ = 0;
  // How long a prepared view waits for its window: the start-up, with time to spare for a slow
  // credential store.
  static constexpr std::chrono::seconds kPreparedFor{15};
  struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
  };
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  ThrottledLog dropped_calls_{std::chrono::seconds(1)};
  bool dropped_count_due_ = false;  // a count of dropped calls waits on the main loop
  bool screen_change_due_ = false;  // a ScreenChangedEvent waits on the main loop
  RunEventHandler on_event_;
  bool quitting_ = false;
  int exit_status_ = 0;
};

}  // namespace tuvir::shell::gtk
