/*
 * Implements PageView, a real WebKitGTK window for tests. One default web context per run serves
 * the local scheme from the embedded store through serve_page, and outside traffic goes to a
 * loopback proxy. The harness script, and optionally the bridge script, are injected at document
 * start. The constructor starts the load, and eval, wait_for and spin all iterate the default GLib
 * main context until their condition holds, blocking the calling thread meanwhile.
 */
#include "page_view.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "context/page_store.hpp"
#include "shell/page_serving.hpp"

namespace tuvir::testing {

namespace {

// Drops one GObject reference when a Ref goes out of scope.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// Scheme handler that answers each request at once with serve_page's status, content type and
// body. g_bytes_new copies the body, and the stream keeps its own reference to the bytes, so the
// local one is dropped straight away.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* store = static_cast<const context::PageStore*>(data);
  shell::PageResponse r = shell::serve_page(*store, webkit_uri_scheme_request_get_uri(request));
  GBytes* body = g_bytes_new(r.body.data(), r.body.size());
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  Ref<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), r.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One web context for the whole test run, as in the application.
void prepare_context() {
  // The static flag makes gtk_init and the scheme registration run once, however many PageViews a
  // test creates.
  static bool done = false;
  if (done) return;
  done = true;
  gtk_init(nullptr, nullptr);
  // Static, so the store outlives every request the handler serves; the const_cast only fits the
  // gpointer parameter, and serve reads it as const.
  static const context::PageStore store = context::PageStore::embedded();
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(shell::kLocalScheme).c_str(), serve,
                                         const_cast<context::PageStore*>(&store), nullptr);
}

// A loopback port that takes connections into its backlog and never answers them.
int silent_port() {
  // Built once per run by an immediately invoked lambda. Binding to port 0 lets the kernel choose
  // a free port, which getsockname reads back. Nothing accepts on the socket, so connections wait
  // in its backlog of 64, and any failing step yields 9 instead.
  static const int port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return 9;
    return static_cast<int>(ntohs(address.sin_port));  // the socket stays open for the run
  }();
  return port;
}

// No network in tests: every outside request goes to a loopback proxy that refuses it at once
// (port 9), or to one that never answers.
void route_network(bool silent) {
  // Each constructor sets this again on the default context's data manager, so the latest
  // PageView's choice applies to every view.
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(silent ? silent_port() : 9);
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_url.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default()),
      WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

// Only the finished event counts; nothing resets loaded_ once it is set.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
}

}  // namespace

PageView::PageView(std::string_view address, PageViewOptions options) {
  prepare_context();
  route_network(options.silent_network);
  // The view takes its own reference to the manager, so this one can be released when the
  // constructor returns.
  Ref<WebKitUserContentManager> scripts(webkit_user_content_manager_new());
  // Scripts are injected into the top frame before any page script, so Date.now and setTimeout are
  // already wrapped when the page reads them; the manager keeps each script, so the local
  // reference is dropped.
  auto add = [&](std::string_view source) {
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts.get(), script);
    webkit_user_script_unref(script);
  };
  add(kHarnessScript);
  if (options.bridge) add(kBridgeScript);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(scripts.get()));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // &loaded_ is the handler's data, and the destructor disconnects by that same pointer.
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &loaded_);
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, std::string(address).c_str());
  if (options.silent_network) return;
  // Spins in 50 ms steps for up to 30 s; if the load has not finished by then, the constructor
  // returns anyway and loaded() stays false.
  for (int waited = 0; !loaded_ && waited < 30000; waited += 50) spin(50);
}

PageView::~PageView() {
  // Disconnects first, so a late load-changed signal cannot write to loaded_ after this object is
  // gone.
  g_signal_handlers_disconnect_by_data(view_, &loaded_);
  gtk_widget_destroy(window_);
}

// Iterates the default main context, blocking each time, until a one-shot timeout flips due.
// G_SOURCE_REMOVE makes it fire only once, and due stays on the stack until then.
void PageView::spin(int ms) {
  bool due = false;
  g_timeout_add(
      ms,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &due);
  while (!due) g_main_context_iteration(nullptr, TRUE);
}

// Starts an asynchronous evaluation and iterates the main loop until its callback sets done, so
// answer on the stack outlives the callback. The result is the value as JSON, "undefined" when no
// JSON comes back, or "error: " plus the message when evaluation fails.
std::string PageView::eval(std::string_view script) {
  struct Answer {
    bool done = false;
    std::string json;
  } answer;
  std::string source(script);
  webkit_web_view_evaluate_javascript(
      view_, source.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          a->json = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          a->json = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        a->done = true;
      },
      &answer);
  while (!answer.done) g_main_context_iteration(nullptr, TRUE);
  return answer.json;
}

bool PageView::wait_for(std::string_view predicate, int timeout_ms) {
  // !!( ) turns any value into a boolean, so the JSON answer is exactly true or false, or an error
  // text.
  std::string check = "!!(" + std::string(predicate) + ")";
  // Checks every 50 ms up to timeout_ms, then once more, so a condition that became true during
  // the last spin still counts.
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (eval(check) == "true") return true;
    spin(50);
  }
  return eval(check) == "true";
}

}  // namespace tuvir::testing
