// The application as the executable assembles it, with a control line on stdin for end-to-end
// scenarios that cannot wait for the application's own clocks (the feed's minute, a focus
// period). One command a line; each is answered with one line starting "ok" (or "error ...").
//
//   menu ID        a click on the tray menu item ID
//   quit

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "app/page_commands.hpp"
#include "app/run_events.hpp"
#include "app/tray_menu.hpp"
#include "context/app_context.hpp"
#include "shell/builder.hpp"

namespace app = tuvir::app;
namespace shell = tuvir::shell;

namespace {

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void control(const shell::AppHandle& handle) {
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
    } else if (verb == "quit") {
      answer("ok");
      static_cast<void>(handle.exit(0));
      return;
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
