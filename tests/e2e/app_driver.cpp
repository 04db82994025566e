// The application as the executable assembles it, with a control line on stdin for end-to-end
// scenarios that cannot wait for the application's own clocks (the feed's minute, a focus
// period). One command a line; each is answered with one line starting "ok" (or "error ...").
//
//   menu ID        a click on the tray menu item ID
//   poll           one poll of the notification feed now, with a client built as the feed builds
//                  its own; answered when the poll has ended
//   invoke CMD ARGS   the page command CMD with ARGS (a JSON object), as a page calls it; its
//                     answer goes nowhere
//   sticky KIND TEXT
//                  a sticker as the feed shows it, from a thread of its own
//   page PAGE<tab>JS[<tab>PAGE<tab>JS...]
//                  runs each JS, in order and in one main-loop turn, in the shown local page
//                  PAGE (the start of its address after the origin, e.g. pomodoro.html), as the
//                  page's own script: its page commands go through the bridge; runs none of
//                  them until every PAGE has loaded
//   quit
//   failed LABEL   whether the last load of window LABEL's page failed: "ok yes" or "ok no"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/notification_feed.hpp"
#include "app/page_commands.hpp"
#include "app/run_events.hpp"
#include "app/stickers.hpp"
#include "app/tray_menu.hpp"
#include "context/app_context.hpp"
#include "platform/http_client.hpp"
#include "shell/builder.hpp"

namespace app = tuvir::app;
namespace platform = tuvir::platform;
namespace shell = tuvir::shell;

namespace {

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The shown view whose local page PAGE has loaded (its scripts ready to be called), or none.
// Main thread only.
WebKitWebView* loaded_page(const std::string& page) {
  const std::string address = "tuvir://localhost/" + page;
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (!gtk_widget_get_visible(GTK_WIDGET(it->data)) || !WEBKIT_IS_WEB_VIEW(child)) continue;
    auto* view = WEBKIT_WEB_VIEW(child);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !std::string(uri).starts_with(address)) continue;
    if (!webkit_web_view_is_loading(view)) found = view;
  }
  g_list_free(all);
  return found;
}

// Runs each script in its page, all in this main-loop turn, once every page has loaded; else
// runs none. Main thread only.
bool run_in_pages(const std::vector<std::string>& parts) {
  std::vector<WebKitWebView*> views;
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    WebKitWebView* view = loaded_page(parts[i]);
    if (view == nullptr) return false;
    views.push_back(view);
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    webkit_web_view_evaluate_javascript(views[i], parts[2 * i + 1].c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return true;
}

void control(const shell::AppHandle& handle) {
  std::optional<platform::HttpClient> feed_client;  // one for the run, as the feed's
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "menu") {
      std::string id;
      in >> id;
      static_cast<void>(
          handle.run_on_main([handle, id] { app::on_tray_menu_event(handle, {id}); }));
      answer("ok");
    } else if (verb == "poll") {
      if (!feed_client) {
        auto built = platform::HttpClient::build(app::feed_client_options(&platform::process_env));
        if (!built) {
          answer("error " + built.error());
          continue;
        }
        feed_client.emplace(std::move(*built));
      }
      app::poll_once(*feed_client, [&handle](const app::StickyRequest& request) {
        app::show_sticky(handle, request);
      });
      answer("ok");
    } else if (verb == "invoke") {
      std::string command;
      std::string args;
      in >> command;
      std::getline(in >> std::ws, args);
      auto payload = nlohmann::json::parse(args, nullptr, false);
      if (payload.is_discarded()) {
        answer("error bad arguments");
        continue;
      }
      static_cast<void>(handle.run_on_main([handle, command, payload] {
        shell::Invocation call{.command = command,
                               .payload = payload,
                               .responder = shell::Responder([](bool, const nlohmann::json&) {}),
                               .window = std::nullopt};
        static_cast<void>(app::handle_invoke(handle, call));
      }));
      answer("ok");
    } else if (verb == "sticky") {
      app::StickyRequest request;
      in >> request.kind >> std::ws;
      std::getline(in, request.text);
      app::show_sticky(handle, request);
      answer("ok");
    } else if (verb == "page") {
      std::vector<std::string> parts;
      in >> std::ws;
      for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
      if (parts.empty() || parts.size() % 2 != 0) {
        answer("error page wants pairs of a page and a script");
        continue;
      }
      auto found = std::make_shared<std::promise<bool>>();
      auto done = found->get_future();
      if (!handle.run_on_main([found, parts] { found->set_value(run_in_pages(parts)); })) {
        answer("error the event loop has ended");
      } else {
        answer(done.get() ? "ok" : "error not every page is shown and loaded");
      }
    } else if (verb == "quit") {
      answer("ok");
      static_cast<void>(handle.exit(0));
      return;
    } else if (verb == "failed") {
      std::string label;
      in >> label;
      auto window = handle.get_window(label);
      if (!window) {
        answer("error no window " + label);
        continue;
      }
      auto failed = window->load_failed();
      answer(!failed ? "error " + failed.error() : *failed ? "ok yes" : "ok no");
    } else {
      answer("error unknown command");
    }
  }
}

}  // namespace

int main() {
  shell::Builder builder;
  builder.single_instance = app::on_second_instance;
  builder.invoke_handler = app::handle_invoke;
  builder.setup = [](const shell::AppHandle& handle) {
    shell::Result result = app::setup_app(handle);
    if (result) handle.spawn([handle] { control(handle); });
    return result;
  };
  auto built = shell::build_app(
      std::move(builder), tuvir::context::build_app_context(tuvir::context::PageStore::embedded()));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  // With TUVIR_E2E_EXIT_DELAY_MS set, the exit event is handled that many milliseconds late, as
  // an exit with keyring prompts to dismiss can be.
  const char* delay = std::getenv("TUVIR_E2E_EXIT_DELAY_MS");
  const std::chrono::milliseconds exit_delay(delay != nullptr ? std::atoi(delay) : 0);
  built->run([exit_delay](const shell::AppHandle& handle, const shell::RunEvent& event) {
    app::on_run_event(handle, event);
    if (std::holds_alternative<shell::ExitEvent>(event)) std::this_thread::sleep_for(exit_delay);
  });
}
