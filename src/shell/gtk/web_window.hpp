#pragma once

// One window of the shell: a GtkWindow holding a WebKitWebView.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/gtk/bridge_channel.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace tuvir::shell::gtk {

// What a window needs of the registry that holds it.
class WindowHost {
 public:
  // The user's close request went unprevented: the window is to go.
  virtual void close_by_user(WindowId id) = 0;

 protected:
  ~WindowHost() = default;
};

// How the web view is made.
struct ViewSetup {
  WebKitWebContext* context = nullptr;
  // A live view whose web process the new one shares; none gives it a process of its own.
  WebKitWebView* related = nullptr;
  bool software_drawn = false;
  GdkPixbuf* icon = nullptr;
};

// A web view made before the window that will hold it, with its bridge. It loads about:blank and
// nothing else, so its web process starts meanwhile; it is drawn nowhere, and gets its handlers
// (the navigation filter, the refused downloads) only from the window that takes it.
class PreparedView {
 public:
  PreparedView(const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge);
  ~PreparedView();
  PreparedView(const PreparedView&) = delete;
  PreparedView& operator=(const PreparedView&) = delete;

 private:
  friend class WebWindow;
  ViewSetup setup_;
  std::unique_ptr<BridgeChannel> bridge_;  // outlives the view that sends to it
  GObjectPtr<WebKitWebView> view_;         // ours until a window takes it
};

class WebWindow {
 public:
  // Builds the window from every field of `options` and starts loading `address`, with the page
  // side of the script bridge in `bridge`. The window is shown when the options ask for it.
  WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
            const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge, WindowHost& host);
  // The same around a prepared view, made with `setup`; its bridge now sends to `on_message`.
  WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
            std::unique_ptr<PreparedView> prepared, BridgeChannel::OnMessage on_message,
            WindowHost& host);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  [[nodiscard]] WindowId id() const { return id_; }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] bool is_local() const { return local_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }

  void set_event_handler(WindowEventHandler handler) { handler_ = std::move(handler); }
  [[nodiscard]] WindowEventHandler take_event_handler() { return std::move(handler_); }

  void show();
  void hide();
  void focus();
  void unminimize();
  [[nodiscard]] bool is_minimized() const;
  [[nodiscard]] bool is_visible() const;
  [[nodiscard]] bool is_focused() const;
  [[nodiscard]] std::string title() const;
  [[nodiscard]] int scale_factor() const;
  // The address the view shows now ("" before the first load starts).
  [[nodiscard]] std::string uri() const;
  void navigate(const std::string& url);
  // The last load of the page failed: the engine's error page shows in its place.
  [[nodiscard]] bool load_failed() const { return load_failed_; }
  void move(LogicalPosition position);
  // A close asked for by the user or by the page: the handler may prevent it, else the window
  // goes. `this` may be gone when it returns.
  void request_close();

  // A closed local window is parked rather than destroyed: WebKitGTK keeps a part of every web
  // view it has made (about 20 KB in this process) after the view is gone, so a window made for
  // every sticker would grow the process without end. A parked window is hidden with its page
  // unloaded, and taken up again by the next window of the same shape.
  // Only windows that come and go by themselves are parked (built without focus: the widget, the
  // stickers); a window the user works in goes for good, and with the last one its web process.
  [[nodiscard]] bool parkable() const { return local_ && !focus_on_build_; }
  [[nodiscard]] bool fits(const WindowOptions& options) const;
  void park();
  void reopen(WindowId id, const WindowOptions& options, const std::string& address,
              BridgeChannel::OnMessage on_message);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  void watch_network(bool watch);

  // The constructors' common part: `ready` is a prepared view (held elsewhere), or none for a
  // fresh one made with `setup`.
  WebWindow(WindowId id, const WindowOptions& options, const std::string& address,
            const ViewSetup& setup, std::unique_ptr<BridgeChannel> bridge, WebKitWebView* ready,
            WindowHost& host);

  void emit(WindowEvent::Kind kind);

  WindowId id_;
  WindowOptions shape_;  // the options it was built with, for `fits`
  std::string label_;
  bool local_;
  bool focus_on_build_;
  NavigationFilter filter_;
  WindowEventHandler handler_;
  WindowHost& host_;
  std::unique_ptr<BridgeChannel> bridge_;  // outlives the view that sends to it
  GObjectPtr<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  // The last load failed, and the address it failed on. The engine's error page is itself a load,
  // the next one to start after the failure: it leaves the failure standing.
  bool load_failed_ = false;
  bool error_page_next_ = false;
  std::string failed_uri_;
  // Watched while a remote page has failed, to load it again when the network comes back.
  GNetworkMonitor* network_ = nullptr;
};

}  // namespace tuvir::shell::gtk
