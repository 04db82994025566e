// The application as the executable assembles it, with a control line on stdin for end-to-end
// scenarios that cannot wait for the application's own clocks (the feed's minute, a focus
// period). One command a line; each is answered with one line starting "ok" (or "error ...").
//
//   menu ID        a click on the tray menu item ID
//   poll           one poll of the notification feed now, with a client built as the feed builds
//                  its own; answered when the poll has ended
//   invoke CMD ARGS   the page command CMD with ARGS (a JSON object), as a page calls it; its
//                     answer goes nowhere
//   sticky KIND TEXT   a sticker, shown from this thread as the feed shows its own
//   quit
//   failed LABEL   whether the last load of window LABEL's page failed: "ok yes" or "ok no"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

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
      std::string kind, text;
      in >> kind;
      std::getline(in >> std::ws, text);
      app::show_sticky(handle, {.kind = kind, .text = text, .target = {}});
      answer("ok");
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
  built->run(app::on_run_event);
}
