#include "shell/gtk/web_window.hpp"

#include <cstdio>
#include <exception>
#include <variant>

#include "platform/url/url.hpp"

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

}  // namespace

WebWindow::WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
                     const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge,
                     WindowHost& host)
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

  const int width = static_cast<int>(options.inner_size.width);
  const int height = static_cast<int>(options.inner_size.height);
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_above(window, options.always_on_top);
  // Without focus the window is mapped without being activated; it still takes the focus when
  // the user clicks it.
  gtk_window_set_focus_on_map(window, options.focus);
  // On X11 the shadow of an undecorated window would be the compositing manager's: there is
  // nothing for the window to draw, with or without `shadow`.
  if (options.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (options.position) {
    gtk_window_move(window, static_cast<int>(options.position->x),
                    static_cast<int>(options.position->y));
  }

  view_ = make_view(setup, bridge_->content());
  GtkWidget* view = GTK_WIDGET(view_);
  // A fixed window takes its size from its content; a resizable one keeps the minimum here.
  if (!options.resizable) {
    gtk_widget_set_size_request(view, width, height);
  } else if (options.min_inner_size) {
    gtk_widget_set_size_request(view, static_cast<int>(options.min_inner_size->width),
                                static_cast<int>(options.min_inner_size->height));
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  webkit_web_view_load_uri(view_, address.c_str());
  if (options.visible) show();
}

WebWindow::~WebWindow() {
  // The handlers point at this object: they go before the widgets do.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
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

void WebWindow::emit(WindowEvent::Kind kind) {
  if (!handler_) return;
  auto handler = handler_;  // the handler may replace itself
  guarded("window event handler", [&] { handler(WindowEvent(kind)); });
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The handler may close the window itself: nothing of `self` is read after it has run.
  const WindowId id = self->id_;
  WindowHost& host = self->host_;
  bool prevented = false;
  if (self->handler_) {
    auto handler = self->handler_;
    guarded("window event handler",
            [&] { handler(WindowEvent(WindowEvent::Kind::CloseRequested, &prevented)); });
  }
  if (!prevented) host.close_by_user(id);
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
      auto target = platform::Url::parse(uri != nullptr ? uri : "");
      if (!target) return FALSE;
      auto filter = self->filter_;
      const bool allowed = guarded("navigation filter", [&] { return filter(*target); });
      if (allowed) return FALSE;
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
  const bool same_minimum =
      options.min_inner_size.has_value() == shape_.min_inner_size.has_value() &&
      (!options.min_inner_size || same_size(*options.min_inner_size, *shape_.min_inner_size));
  return parkable() && std::holds_alternative<LocalPage>(options.content) &&
         same_size(options.inner_size, shape_.inner_size) && same_minimum &&
         options.resizable == shape_.resizable && options.decorations == shape_.decorations &&
         options.always_on_top == shape_.always_on_top && options.focus == shape_.focus &&
         options.shadow == shape_.shadow && options.center == shape_.center &&
         options.position.has_value() == shape_.position.has_value() &&
         !options.navigation_filter && !shape_.navigation_filter;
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
  if (options.position) {
    gtk_window_move(window, static_cast<int>(options.position->x),
                    static_cast<int>(options.position->y));
  }
  webkit_web_view_load_uri(view_, address.c_str());
  if (options.visible) show();
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace tuvir::shell::gtk
