/*
 * Runs the application on GTK. start sets up the environment, GTK, the web context, the invoke key
 * and the page scripts, in that order. run then turns the main loop. After the loop quits, run
 * shuts the single-instance guard, emits the exit event and ends the process with _Exit. Calls
 * from other threads reach the windows, the tray and the monitor through main_.call or main_.post.
 * Page calls come from each window's BridgeChannel into on_page_call, which checks the access
 * policy before any argument is read. It runs "plugin:" commands itself and hands the rest to the
 * builder's invoke handler. Closing the last window queues an exit request, and the run event
 * handler may prevent it.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <variant>

#include "platform/url/url.hpp"
#include "shell/access_check.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/accessibility.hpp"
#include "shell/gtk/nothing_on_disk.hpp"
#include "shell/invoke_key.hpp"
#include "shell/page_serving.hpp"

namespace tuvir::shell::gtk {
namespace {

// Logs and swallows whatever a callback throws, so that no exception unwinds through GTK's C
// frames or stops the loop.
template <class F>
void guarded(const char* what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

GObjectPtr<GdkPixbuf> make_icon(const context::RgbaIcon& icon) {
  // A pixbuf needs 4 bytes per pixel: a 16×16 icon needs 1024 bytes of rgba. A shorter buffer or a
  // zero side gives an empty pointer, and the windows then have no icon.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < 4ull * icon.width * icon.height) {
    return {};
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the context's vector. The row
  // stride is 4 × width, with no padding.
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), 4ull * icon.width * icon.height);
  return GObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(4 * icon.width)));
}

// SIGINT and SIGTERM arrive through the loop and become an ordinary exit request with status 0,
// which the run event handler may still prevent. Keeping the source lets a later signal ask again.
gboolean on_stop_signal(gpointer backend) {
  static_cast<void>(static_cast<GtkBackend*>(backend)->request_exit(0));
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkBackend::GtkBackend(context::AppContext context, Builder builder)
    : context_(std::move(context)), builder_(std::move(builder)) {}

GtkBackend::~GtkBackend() = default;

Result GtkBackend::start() {
  // Both of these set environment variables. They must come before gtk_init and before any web
  // process starts.
  load_accessibility_bridge_only_when_used();
  keep_no_shader_cache();
  // Docks match the windows to the desktop entry by WM_CLASS (its StartupWMClass): both parts
  // are the package name, whatever name the executable was started by.
  const std::string package(context_.identity.package_name);
  // Set before gtk_init, which takes the class from it.
  g_set_prgname(package.c_str());
  // Windows that place themselves need X11; on a Wayland session this is XWayland.
  gdk_set_allowed_backends("x11");
  // Fails when no X11 display can be opened. The error names the DISPLAY value it tried.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return error(std::string("не удалось подключиться к дисплею X11 (DISPLAY=") +
                 (display != nullptr ? display : "не задан") + ")");
  }
  gdk_set_program_class(package.c_str());  // gtk_init set it from the name, capitalised
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  keep_no_recent_files();
  web_ = std::make_unique<WebContext>(context_.pages);
  // Without a key the page scripts cannot be made, so start fails.
  auto key = draw_invoke_key();
  if (!key) return error(std::move(key.error()));
  invoke_key_ = std::move(*key);
  // The key is put into each global script once, here. The page token is put in per page by each
  // BridgeChannel.
  for (std::string_view script : context_.global_scripts) {
    page_scripts_.push_back(with_invoke_key(script, invoke_key_));
  }
  if (context_.default_window_icon) icon_ = make_icon(*context_.default_window_icon);
  tray_ = std::make_unique<Tray>();
  GdkScreen* screen = gdk_screen_get_default();
  // Both signals go to one handler, which merges them into one ScreenChangedEvent.
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_screen_change), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_change), this);
  // Handled as GLib sources, so the stop request runs on the main thread rather than in signal
  // context.
  g_unix_signal_add(SIGINT, on_stop_signal, this);
  g_unix_signal_add(SIGTERM, on_stop_signal, this);
  return {};
}

void GtkBackend::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  // Queued now, so it runs once the loop turns.
  static_cast<void>(main_.post([this] { on_ready(); }));
  // The loop is skipped when an exit has already been accepted.
  if (!quitting_) g_main_loop_run(loop_.get());
  // From here on, posted tasks are refused, and request_exit answers kLoopGone.
  main_.close();
  // Before the exit event's handlers, however long they take: a launch from now on takes the
  // path over instead of handing over to this instance.
  if (guard_) guard_->shut_down();
  emit(ExitEvent{});
  // finish never returns, so App::run's abort is never reached.
  finish(exit_status_);
}

void GtkBackend::on_ready() {
  const AppHandle app(shared_from_this());
  context_.pages.setup();
  if (builder_.setup) {
    // Starts as an error, so a hook that throws (caught by guarded) counts as a failed setup.
    Result result = error("the setup hook threw");
    guarded("setup hook", [&] { result = builder_.setup(app); });
    if (!result) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   result.error().c_str());
      // A failed setup ends the process with status 101, without a Ready or Exit event.
      cleanup_and_exit(101);
    }
  }
  emit(ReadyEvent{});
}

void GtkBackend::emit(const RunEvent& event) {
  // Events raised before run has stored a handler are lost.
  if (!on_event_) return;
  const AppHandle app(shared_from_this());
  guarded("run event handler", [&] { on_event_(app, event); });
}

void GtkBackend::raise_exit_request(std::optional<int> code) {
  // Once an exit is accepted, further requests do nothing until the loop has quit.
  if (quitting_) return;
  bool prevented = false;
  // The handler prevents the exit through the pointer the event carries.
  emit(ExitRequestedEvent(code, &prevented));
  if (prevented) return;
  quitting_ = true;
  // A request without a code (the last window closed) ends with status 0.
  exit_status_ = code.value_or(0);
  g_main_loop_quit(loop_.get());
}

void GtkBackend::on_screen_change(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // One change of resolution brings both signals, and GDK's view of every monitor is whole only
  // once it has sent them: one event, from the loop.
  if (self->screen_change_due_) return;
  // Of the two signals of one change, the first queues the event, and the second finds it due and
  // returns.
  self->screen_change_due_ = true;
  static_cast<void>(self->main_.post([self] {
    self->screen_change_due_ = false;
    self->emit(ScreenChangedEvent{});
  }));
}

void GtkBackend::finish(int status) {
  // Shut first, so a new launch stops handing over to this instance as early as possible.
  if (guard_) guard_->shut_down();
  if (tray_) tray_->remove_files();
  // _Exit flushes no stdio buffers, so they are flushed here.
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still wait on the main loop: static destruction must not run under them.
  std::_Exit(status);
}

// Windows.

template <class F>
auto GtkBackend::with_window(WindowId id, F fn) -> std::invoke_result_t<F&, WebWindow&> {
  return main_.call([this, id, &fn]() -> std::invoke_result_t<F&, WebWindow&> {
    auto it = windows_.find(id);
    // An id that is not open (closed, or parked among the spares) gives the window-gone error.
    if (it == windows_.end()) return error(kWindowGone);
    return fn(*it->second);
  });
}

std::optional<WindowRef> GtkBackend::find_window(std::string_view label) {
  auto found = main_.call([&]() -> Expected<std::optional<WindowRef>> {
    for (const auto& [id, window] : windows_) {
      if (window->label() == label) return WindowRef{id, window->label()};
    }
    return std::nullopt;
  });
  // If the loop can no longer run the lookup, this reads as "no such window".
  return found ? *found : std::nullopt;
}

std::vector<WindowRef> GtkBackend::list_windows() {
  auto listed = main_.call([&]() -> Expected<std::vector<WindowRef>> {
    std::vector<WindowRef> out;
    for (const auto& [id, window] : windows_) out.push_back({id, window->label()});
    return out;
  });
  // Likewise, a failed call lists no windows.
  return listed ? std::move(*listed) : std::vector<WindowRef>{};
}

Expected<WindowRef> GtkBackend::build_window(WindowOptions options) {
  return main_.call([&] { return build_on_main(std::move(options)); });
}

WebKitWebView* GtkBackend::live_local_view() const {
  // The first open window with a local page. A new local view made related to it shares its web
  // process.
  for (const auto& [id, window] : windows_) {
    if (window->is_local()) return window->view();
  }
  return nullptr;
}

ViewSetup GtkBackend::view_setup(bool local) const {
  // Our pages share one web process; the board's stays apart from them. No view is composited
  // on the GPU: a board page has nothing that needs it, and a composited view costs its web
  // process about 200 MB more (GL buffers, the driver's code).
  return {.context = web_->get(),
          .related = local ? live_local_view() : nullptr,
          .software_drawn = true,
          .icon = icon_.get()};
}

std::unique_ptr<BridgeChannel> GtkBackend::make_bridge(BridgeChannel::OnMessage on_message) {
  return std::make_unique<BridgeChannel>(
      page_scripts_, [this](std::string_view key) { return invoke_key_matches(invoke_key_, key); },
      std::move(on_message), main_);
}

void GtkBackend::prepare_remote_window() {
  // A prepared view must be made on the main thread. From elsewhere it is queued to the loop.
  if (main_.is_main()) {
    prepare_on_main();
  } else {
    static_cast<void>(main_.post([this] { prepare_on_main(); }));
  }
}

void GtkBackend::prepare_on_main() {
  // At most one prepared view at a time, and none once the exit is under way.
  if (prepared_ || quitting_) return;
  // Until a window takes it, nothing is answered: about:blank is all it loads.
  auto bridge = make_bridge([](std::optional<PageMessage>, Responder) { return false; });
  prepared_ = std::make_unique<PreparedView>(view_setup(false), std::move(bridge));
  // Each preparation gets a number. The timer drops the view only if no later preparation has
  // replaced it, so an old timer cannot drop a newer view.
  const std::uint64_t preparation = ++preparations_;
  main_.post_after(kPreparedFor, [this, preparation] {
    if (preparations_ == preparation) prepared_.reset();
  });
}

Expected<WindowRef> GtkBackend::build_on_main(WindowOptions options) {
  // Labels are unique among open windows only. Parked spares are not in windows_ and keep no
  // label.
  for (const auto& [id, window] : windows_) {
    if (window->label() == options.label) {
      return error("окно «" + options.label + "» уже открыто");
    }
  }
  const bool local = std::holds_alternative<LocalPage>(options.content);
  const std::string address =
      local ? local_page_address(std::get<LocalPage>(options.content).relative_url)
            : std::get<RemotePage>(options.content).url;
  // The next window takes the prepared view, or drops it (with its web process) when its pages
  // are ours: a view made for the board is never given to them.
  std::unique_ptr<PreparedView> prepared = std::move(prepared_);
  if (local) prepared.reset();
  // Ids only grow and are never reused, so a late call for a closed window can never reach a new
  // one.
  const WindowId id = next_id_++;
  // The bridge routes by id. A call that arrives after its window closed finds no entry and is
  // answered with the window-gone error.
  auto on_message = [this, id](std::optional<PageMessage> message, Responder responder) {
    return on_page_call(id, std::move(message), std::move(responder));
  };
  WindowHost& host = *this;
  std::unique_ptr<WebWindow> window;
  // A parked window that fits the options comes first, then the prepared view, then a fresh view
  // and bridge.
  if (auto spare = std::ranges::find_if(spare_, [&](const auto& w) { return w->fits(options); });
      spare != spare_.end()) {
    window = std::move(*spare);
    spare_.erase(spare);
    window->reopen(id, options, address, std::move(on_message));
  } else if (prepared) {
    window = std::make_unique<WebWindow>(id, options, address, std::move(prepared),
                                         std::move(on_message), host);
  } else {
    window = std::make_unique<WebWindow>(id, options, address, view_setup(local),
                                         make_bridge(std::move(on_message)), host);
  }
  WindowRef ref{id, window->label()};
  windows_.emplace(id, std::move(window));
  return ref;
}

// Page calls.

// A page can send forged calls as fast as it likes: one line a second at most, the rest counted.
void GtkBackend::log_dropped_call() {
  const auto now = ThrottledLog::Clock::now();
  // note decides whether a line may be written now. Otherwise the call is only counted, and one
  // summary is queued.
  if (dropped_calls_.note(now)) {
    std::fputs("page call dropped: it does not carry the invoke key of this run\n", stderr);
    return;
  }
  // One summary timer at a time: later drops before it fires are counted into the same summary.
  if (dropped_count_due_) return;
  dropped_count_due_ = true;
  // Rounded up, so the timer never fires before the log is due again and finds nothing to report.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(dropped_calls_.due() - now);
  main_.post_after(wait, [this] {
    dropped_count_due_ = false;
    if (const auto count = dropped_calls_.take_left_out(ThrottledLog::Clock::now())) {
      std::fprintf(stderr,
                   "page calls dropped: %zu more that do not carry the invoke key of this run\n",
                   count);
    }
  });
}

bool GtkBackend::on_page_call(WindowId id, std::optional<PageMessage> message,
                              Responder responder) {
  // Only here does the bridge get false, so it holds the reply and the page's promise stays
  // pending.
  if (!message) {
    // Left unanswered; neither the key nor the call is written out.
    log_dropped_call();
    return false;
  }
  auto it = windows_.find(id);
  if (it == windows_.end()) {
    responder.reject(kWindowGone);
    return true;
  }
  const WebWindow& window = *it->second;
  const std::string uri = window.uri();
  const auto page = platform::Url::parse(uri);
  // A caller is local only when the URL parses and both its scheme and host are the local ones.
  // Any other page, or an unparsable URI, counts as remote.
  const Caller caller{
      .local = page && page->scheme() == kLocalScheme && page->hostname() == kLocalHost,
      .url = uri,
      .window_label = window.label(),
      .webview_label = window.label()};
  // Decided by the command and the caller alone: a refused call's arguments are never read.
  const std::string& command = message->command;
  const AccessDecision decision = check_access(context_.access_policy, command, caller);
  if (!decision.allowed) {
    responder.reject(decision.refusal);
    return true;
  }
  // Built-in commands still pass the access check above first.
  if (command.starts_with("plugin:")) {
    run_built_in(id, command, responder);
    return true;
  }
  const std::string not_found = "Command " + command + " not found";
  // With no handler, the call is refused without its arguments being copied.
  if (!builder_.invoke_handler) {
    responder.reject(not_found);
    return true;
  }
  // This is the one read that read_payload allows, made while the bridge is still dispatching.
  auto payload = message->read_payload();
  if (!payload) {
    responder.reject(payload.error());
    return true;
  }
  Invocation invocation{.command = command,
                        .payload = std::move(*payload),
                        .responder = responder,
                        .window = Window(shared_from_this(), id, window.label())};
  bool handled = true;
  guarded("command handler", [&] {
    // Cleared just before the call, so a handler that throws leaves it false, and the page gets
    // "not found" unless the handler had already answered.
    handled = false;
    handled = builder_.invoke_handler(AppHandle(shared_from_this()), invocation);
  });
  // Only when the handler did not answer: a no-op otherwise.
  if (!handled) responder.reject(not_found);
  return true;
}

void GtkBackend::run_built_in(WindowId id, const std::string& command, const Responder& responder) {
  // on_page_call has just found this id, so at() does not throw here.
  WebWindow& window = *windows_.at(id);
  // For "plugin:window|close" the name is "window|close".
  const std::string_view name =
      std::string_view(command).substr(std::string_view("plugin:").size());
  // Commands that only act answer with null.
  const auto done = [&] { responder.resolve(nullptr); };
  if (name == "window|close") {
    // The same request as the window manager's close, which the window's handler may refuse.
    // Answered first: the page may go with its window.
    done();
    window.request_close();
  } else if (name == "window|hide") {
    window.hide();
    done();
  } else if (name == "window|show") {
    window.show();
    done();
  } else if (name == "window|set_focus") {
    window.focus();
    done();
  } else if (name == "window|unminimize") {
    window.unminimize();
    done();
  } else if (name == "window|title") {
    responder.resolve(window.title());
  } else if (name == "window|is_visible") {
    // The queries answer with the window's current value instead of null.
    responder.resolve(window.is_visible());
  } else if (name == "window|is_minimized") {
    responder.resolve(window.is_minimized());
  } else if (name == "window|is_focused") {
    responder.resolve(window.is_focused());
  } else if (name == "window|scale_factor") {
    responder.resolve(static_cast<double>(window.scale_factor()));
  } else if (name == "app|name") {
    responder.resolve(context_.identity.product_name);
  } else if (name == "app|version") {
    responder.resolve(context_.settings.version);
  } else if (name == "app|identifier") {
    responder.resolve(context_.settings.identifier);
  } else if (name == "app|shell_version") {
    responder.resolve(TUVIR_SHELL_VERSION);
  } else {
    responder.reject("Command " + command + " not found");
  }
}

Result GtkBackend::close_window(WindowId id) {
  return main_.call([&] { return close_on_main(id); });
}

void GtkBackend::close_by_user(WindowId id) {
  // A window the user closed may already be gone. That error is of no use to anyone here, so it is
  // ignored.
  static_cast<void>(close_on_main(id));
}

Result GtkBackend::close_on_main(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return error(kWindowGone);
  // Out of the registry first, so the label is free even for the Destroyed handler.
  std::unique_ptr<WebWindow> window = std::move(it->second);
  windows_.erase(it);
  // Taken out first, so a parked window keeps no handler of the closed one, and the handler
  // outlives the window for the Destroyed event.
  WindowEventHandler handler = window->take_event_handler();
  // At most kSpareWindows parkable windows are kept for reuse by build_on_main. The rest are
  // destroyed.
  if (window->parkable() && spare_.size() < kSpareWindows) {
    window->park();
    spare_.push_back(std::move(window));
  } else {
    window.reset();
  }
  if (handler) {
    guarded("window event handler", [&] { handler(WindowEvent(WindowEvent::Kind::Destroyed)); });
  }
  check_window_count();
  return {};
}

void GtkBackend::check_window_count() {
  // Does nothing while any window is open.
  if (!windows_.empty()) return;
  // From the loop, and only if no window was built in the meantime.
  static_cast<void>(main_.post([this] {
    // Checked again in the task, so a window built before the loop reaches it keeps the
    // application running.
    if (windows_.empty()) raise_exit_request(std::nullopt);
  }));
}

Result GtkBackend::show_window(WindowId id) {
  return with_window(id, [](WebWindow& w) -> Result {
    w.show();
    return {};
  });
}

Result GtkBackend::hide_window(WindowId id) {
  return with_window(id, [](WebWindow& w) -> Result {
    w.hide();
    return {};
  });
}

Result GtkBackend::focus_window(WindowId id) {
  return with_window(id, [](WebWindow& w) -> Result {
    w.focus();
    return {};
  });
}

Result GtkBackend::unminimize_window(WindowId id) {
  return with_window(id, [](WebWindow& w) -> Result {
    w.unminimize();
    return {};
  });
}

Expected<bool> GtkBackend::is_window_minimized(WindowId id) {
  return with_window(id, [](WebWindow& w) -> Expected<bool> { return w.is_minimized(); });
}

Expected<bool> GtkBackend::window_load_failed(WindowId id) {
  return with_window(id, [](WebWindow& w) -> Expected<bool> { return w.load_failed(); });
}

Result GtkBackend::navigate_window(WindowId id, std::string url) {
  return with_window(id, [&](WebWindow& w) -> Result {
    w.navigate(url);
    return {};
  });
}

Result GtkBackend::move_window(WindowId id, LogicalPosition position) {
  return with_window(id, [&](WebWindow& w) -> Result {
    w.move(position);
    return {};
  });
}

Result GtkBackend::set_window_event_handler(WindowId id, WindowEventHandler handler) {
  return with_window(id, [&](WebWindow& w) -> Result {
    w.set_event_handler(std::move(handler));
    return {};
  });
}

Expected<std::optional<Monitor>> GtkBackend::primary_monitor() {
  return main_.call([]() -> Expected<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    // No primary monitor gives nullopt, not an error.
    if (monitor == nullptr) return std::nullopt;
    // GDK gives the geometry in logical points and an integer scale. At scale 2, a 1920×1080
    // monitor at x 1920 reports 3840×2160 at x 3840.
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{.width = static_cast<std::uint32_t>(geometry.width * scale),
                   .height = static_cast<std::uint32_t>(geometry.height * scale),
                   .scale_factor = static_cast<double>(scale),
                   .x = geometry.x * scale,
                   .y = geometry.y * scale};
  });
}

// Menus and the tray.

Expected<MenuItemId> GtkBackend::make_menu_item(std::string id, std::string label, bool enabled) {
  // The tray and its menus are made and changed on the main thread only.
  return main_.call(
      [&] { return tray_->make_menu_item(std::move(id), std::move(label), enabled); });
}

Expected<MenuItemId> GtkBackend::make_separator() {
  return main_.call([&] { return tray_->make_separator(); });
}

Result GtkBackend::set_menu_item_enabled(MenuItemId item, bool enabled) {
  return main_.call([&] { return tray_->set_menu_item_enabled(item, enabled); });
}

Expected<MenuId> GtkBackend::make_menu(std::vector<MenuItemId> entries) {
  return main_.call([&] { return tray_->make_menu(std::move(entries)); });
}

Expected<Image> GtkBackend::image_from_png(std::span<const std::uint8_t> png) {
  return main_.call([&] { return Tray::image_from_png(png); });
}

Result GtkBackend::build_tray(TrayOptions options) {
  return main_.call(
      [&] { return tray_->build_tray(std::move(options), AppHandle(shared_from_this())); });
}

// The run.

Result GtkBackend::request_exit(int code) {
  // Always posted, even from the main thread, so raise_exit_request runs from the loop. Once the
  // loop is closed this fails with kLoopGone.
  if (!main_.post([this, code] { raise_exit_request(code); })) return error(kLoopGone);
  return {};
}

void GtkBackend::cleanup_and_exit(int status) {
  // Closed first, so nothing queued runs any more, and no exit event is emitted before finish ends
  // the process.
  main_.close();
  finish(status);
}

Result GtkBackend::run_on_main(std::function<void()> task) {
  // On the main thread the task runs at once, with its exceptions logged.
  if (main_.is_main()) {
    guarded("main-thread task", task);
    return {};
  }
  if (!main_.post(std::move(task))) return error(kLoopGone);
  return {};
}

void GtkBackend::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The task is not run on the calling thread; main_.post_after schedules it.
  main_.post_after(delay, std::move(task));
}

void GtkBackend::spawn(std::function<void()> task) {
  // Detached: the process does not wait for the task, and finish's _Exit may end it mid-way.
  std::thread([task = std::move(task)] { guarded("worker task", task); }).detach();
}

}  // namespace tuvir::shell::gtk
