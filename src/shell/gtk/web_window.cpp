#include "shell/gtk/web_window.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <variant>

#include "platform/url/url.hpp"
#include "shell/gtk/nothing_on_disk.hpp"
#include "shell/navigation_check.hpp"

namespace tuvir::shell::gtk {
namespace {

// Runs user code from a GLib callback: nothing may escape into C.
template <class F>
auto guarded(const char* what, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
  return decltype(fn())();
}

WebKitWebView* make_view(const ViewSetup& setup, WebKitUserContentManager* content) {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (setup.software_drawn) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The related view brings its context with it.
  GObject* view =
      setup.related != nullptr
          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", setup.related, "settings",
                                  settings.get(), "user-content-manager", content, nullptr))
          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context, "settings",
                                  settings.get(), "user-content-manager", content, nullptr));
  return WEBKIT_WEB_VIEW(view);
}

GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

// Room that a window manager's frame takes around the inner size, for a window that must fit.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

// A centred window goes in the middle of the primary monitor's work area (not over a panel, not
// on another monitor), shrunk to fit it, its minimum size with it.
struct Placement {
  int x, y, width, height;
  std::optional<LogicalSize> min_size;
};

Placement centred(int width, int height, std::optional<LogicalSize> min_size) {
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr) return {0, 0, width, height, min_size};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  if (width + kFrameWidth > area.width) width = std::max(1, area.width - kFrameWidth);
  if (height + kFrameHeight > area.height) height = std::max(1, area.height - kFrameHeight);
  if (min_size) {
    min_size->width = std::min(min_size->width, static_cast<double>(width));
    min_size->height = std::min(min_size->height, static_cast<double>(height));
  }
  return {area.x + std::max(0, (area.width - width) / 2),
          area.y + std::max(0, (area.height - height) / 2), width, height, min_size};
}

GdkWindowTypeHint type_hint(WindowRole role) {
  switch (role) {
    case WindowRole::Utility:
      return GDK_WINDOW_TYPE_HINT_UTILITY;
    case WindowRole::Notification:
      return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
    case WindowRole::Normal:
      break;
  }
  return GDK_WINDOW_TYPE_HINT_NORMAL;
}

// The colour that the window and its view show until the page paints.
void paint_background(GtkWindow* window, WebKitWebView* view, const Colour& colour) {
  const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &rgba);
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red,
                colour.green, colour.blue);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Bound to its window before the window's page starts to load, so that page is the one it
// answers.
std::unique_ptr<BridgeChannel> rebound(std::unique_ptr<BridgeChannel> bridge,
                                       BridgeChannel::OnMessage on_message) {
  bridge->rebind(std::move(on_message));
  return bridge;
}

}  // namespace

PreparedView::PreparedView(const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge)
    : setup_(setup),
      bridge_(std::move(bridge)),
      view_(GObjectPtr<WebKitWebView>::sink(make_view(setup, bridge_->content()))) {
  webkit_web_view_load_uri(view_.get(), "about:blank");
}

PreparedView::~PreparedView() {
  // Its page closes now, and with it the web process it alone used.
  if (view_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

WebWindow::WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
                     const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge,
                     WindowHost& host)
    : WebWindow(id, options, address, setup, std::move(bridge), nullptr, host) {}

WebWindow::WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
                     std::unique_ptr<PreparedView> prepared, BridgeChannel::OnMessage on_message,
                     WindowHost& host)
    : WebWindow(id, options, address, prepared->setup_,
                rebound(std::move(prepared->bridge_), std::move(on_message)), prepared->view_.get(),
                host) {
  // The window holds the view now: the preparation's reference goes without destroying it.
  prepared->view_.reset();
}

WebWindow::WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
                     const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge,
                     WebKitWebView* ready, WindowHost& host)
    : id_(id),
      shape_(options),
      label_(options.label),
      local_(std::holds_alternative<LocalPage>(options.content)),
      focus_on_build_(options.focus),
      filter_(options.navigation_filter),
      host_(host),
      bridge_(std::move(bridge)),
      window_(GObjectPtr<GtkWidget>::sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, options.title.c_str());
  if (setup.icon != nullptr) gtk_window_set_icon(window, setup.icon);

  int width = static_cast<int>(options.inner_size.width);
  int height = static_cast<int>(options.inner_size.height);
  std::optional<LogicalSize> min_size = options.min_inner_size;
  std::optional<Placement> centre;
  if (options.center) {
    centre = centred(width, height, min_size);
    width = centre->width;
    height = centre->height;
    min_size = centre->min_size;
  }
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_above(window, options.always_on_top);
  // Without focus the window is mapped without being activated; it still takes the focus when
  // the user clicks it.
  gtk_window_set_focus_on_map(window, options.focus);
  // Before the window is realised: the window manager reads these when it first sees it.
  gtk_window_set_type_hint(window, type_hint(options.role));
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_accept_focus(window, options.accepts_focus);
  if (options.all_workspaces) gtk_window_stick(window);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), this);
  // On X11 the shadow of an undecorated window would be the compositing manager's: there is
  // nothing for the window to draw, with or without `shadow`.
  if (centre) {
    gtk_window_move(window, centre->x, centre->y);
  } else if (options.position) {
    move(*options.position);
  }

  view_ = ready != nullptr ? ready : make_view(setup, bridge_->content());
  GtkWidget* view = GTK_WIDGET(view_);
  // A fixed window takes its size from its content; a resizable one keeps the minimum here.
  if (!options.resizable) {
    gtk_widget_set_size_request(view, width, height);
  } else if (min_size) {
    gtk_widget_set_size_request(view, static_cast<int>(min_size->width),
                                static_cast<int>(min_size->height));
  }
  if (options.background) paint_background(window, view_, *options.background);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  refuse_unshown_responses(view_);

  webkit_web_view_load_uri(view_, address.c_str());
  if (options.visible) show();
}

WebWindow::~WebWindow() {
  // The handlers point at this object: they go before the widgets do.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  watch_network(false);
  gtk_widget_destroy(window_.get());
}

void WebWindow::show() {
  if (focus_on_build_) {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_.get()));
  } else {
    gtk_widget_show(window_.get());
  }
}

void WebWindow::hide() {
  gtk_widget_hide(window_.get());
}

void WebWindow::focus() {
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_window_present(GTK_WINDOW(window_.get()));
}

void WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
}

bool WebWindow::is_minimized() const {
  GdkWindow* surface = gtk_widget_get_window(window_.get());
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool WebWindow::is_visible() const {
  return gtk_widget_get_visible(window_.get()) != 0;
}

bool WebWindow::is_focused() const {
  return gtk_window_is_active(GTK_WINDOW(window_.get())) != 0;
}

std::string WebWindow::title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_.get()));
  return title != nullptr ? title : "";
}

int WebWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(window_.get());
}

std::string WebWindow::uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void WebWindow::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebWindow::move(LogicalPosition position) {
  gtk_window_move(GTK_WINDOW(window_.get()), static_cast<int>(position.x),
                  static_cast<int>(position.y));
}

void WebWindow::emit(WindowEvent::Kind kind) {
  if (!handler_) return;
  auto handler = handler_;  // the handler may replace itself
  guarded("window event handler", [&] { handler(WindowEvent(kind)); });
}

void WebWindow::request_close() {
  // The handler may close the window itself: nothing of `this` is read after it has run.
  const WindowId id = id_;
  WindowHost& host = host_;
  bool prevented = false;
  if (handler_) {
    auto handler = handler_;
    guarded("window event handler",
            [&] { handler(WindowEvent(WindowEvent::Kind::CloseRequested, &prevented)); });
  }
  if (!prevented) host.close_by_user(id);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebWindow*>(data)->request_close();
  return TRUE;  // the registry destroys the window, or it stays
}

gboolean WebWindow::on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  static_cast<WebWindow*>(data)->emit(event->in != 0 ? WindowEvent::Kind::Focused
                                                     : WindowEvent::Kind::Unfocused);
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Nothing opens outside the window: no new window, no browser.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      if (!self->filter_) return FALSE;
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto filter = self->filter_;  // the filter may close the window
      if (navigation_allowed(filter, uri != nullptr ? uri : "")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

bool WebWindow::fits(const WindowOptions& options) const {
  const auto same_size = [](const LogicalSize& a, const LogicalSize& b) {
    return a.width == b.width && a.height == b.height;
  };
  const auto same_colour = [](const std::optional<Colour>& a, const std::optional<Colour>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->red == b->red && a->green == b->green && a->blue == b->blue));
  };
  const bool same_minimum =
      options.min_inner_size.has_value() == shape_.min_inner_size.has_value() &&
      (!options.min_inner_size || same_size(*options.min_inner_size, *shape_.min_inner_size));
  return parkable() && std::holds_alternative<LocalPage>(options.content) &&
         same_size(options.inner_size, shape_.inner_size) && same_minimum &&
         options.resizable == shape_.resizable && options.decorations == shape_.decorations &&
         options.always_on_top == shape_.always_on_top && options.focus == shape_.focus &&
         options.shadow == shape_.shadow && options.center == shape_.center &&
         options.position.has_value() == shape_.position.has_value() &&
         options.role == shape_.role && options.skip_taskbar == shape_.skip_taskbar &&
         options.accepts_focus == shape_.accepts_focus &&
         options.all_workspaces == shape_.all_workspaces &&
         same_colour(options.background, shape_.background) && !options.navigation_filter &&
         !shape_.navigation_filter;
}

void WebWindow::park() {
  hide();
  handler_ = nullptr;
  webkit_web_view_load_uri(view_, "about:blank");
}

void WebWindow::reopen(WindowId id, const WindowOptions& options, const std::string& address,
                       BridgeChannel::OnMessage on_message) {
  id_ = id;
  label_ = options.label;
  bridge_->rebind(std::move(on_message));
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, options.title.c_str());
  if (options.position) move(*options.position);
  // The window manager dropped the states of the withdrawn window (openbox deletes
  // _NET_WM_DESKTOP and _NET_WM_STATE), and GTK kept at the unmap only what GDK still believed
  // of them: openbox puts no _NET_WM_STATE_STICKY beside its "every desktop", so the window
  // would be mapped back on one. Asked for again before the map; the type may still change
  // while the window is unmapped, and the focus hints are the window's own properties, which
  // no window manager removes.
  gtk_window_set_keep_above(window, shape_.always_on_top);
  if (shape_.all_workspaces) gtk_window_stick(window);
  if (GdkWindow* surface = gtk_widget_get_window(window_.get()); surface != nullptr) {
    gdk_window_set_type_hint(surface, type_hint(shape_.role));
  }
  webkit_web_view_load_uri(view_, address.c_str());
  if (options.visible) show();
}

gboolean WebWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  // A window withdrawn and shown again at once may be unmanaged by the window manager only
  // after its new states were written, which erases them with the old ones (openbox): they are
  // asked for once more, now that the window is managed. Straight to the GdkWindow: GTK's
  // setters skip a value they believe is set already.
  auto* self = static_cast<WebWindow*>(data);
  GdkWindow* surface = gtk_widget_get_window(self->window_.get());
  if (surface == nullptr) return FALSE;
  if (self->shape_.always_on_top) gdk_window_set_keep_above(surface, TRUE);
  if (self->shape_.all_workspaces) gdk_window_stick(surface);
  if (self->shape_.skip_taskbar) {
    gdk_window_set_skip_taskbar_hint(surface, TRUE);
    gdk_window_set_skip_pager_hint(surface, TRUE);
  }
  return FALSE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event != WEBKIT_LOAD_STARTED) return;
  if (self->error_page_next_) {
    self->error_page_next_ = false;
    return;
  }
  self->load_failed_ = false;
  self->watch_network(false);
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The loads that the engine shows no error page for: one given up for another load, a
  // response refused by our policy (a download) or handed to a plug-in. The page it had stays.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  // Everything else, TLS failures included, ends in the engine's error page.
  self->load_failed_ = true;
  self->error_page_next_ = true;
  self->failed_uri_ = uri != nullptr ? uri : "";
  if (!self->local_) self->watch_network(true);
  return FALSE;  // the engine shows its error page
}

void WebWindow::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (!available || !self->load_failed_) return;
  // Under way from now: the monitor tells of one change more than once.
  self->load_failed_ = false;
  self->watch_network(false);
  webkit_web_view_load_uri(self->view_, self->failed_uri_.c_str());
}

void WebWindow::watch_network(bool watch) {
  if (watch == (network_ != nullptr)) return;
  if (watch) {
    network_ = g_network_monitor_get_default();
    g_signal_connect(network_, "network-changed", G_CALLBACK(on_network_changed), this);
  } else {
    g_signal_handlers_disconnect_by_data(network_, this);
    network_ = nullptr;
  }
}

}  // namespace tuvir::shell::gtk
