// The application itself, as the executable assembles it, with a control line on stdin for the
// whole-process benchmarks: they ask for stickers, menu clicks and window changes the way the
// feed and the tray would, and read the process from outside (/proc, the X server).
//
//   sticky N [GAP_MS]   N stickers, one every GAP_MS (default 50); answers "ok <t0 ns>" with the
//                       monotonic time just before the first show_sticky call
//   menu ID             a click on the tray menu item ID
//   hide LABEL | show LABEL | close LABEL
//   quit
// Every command is answered with one line starting "ok" (or "error ...").

#include <time.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/page_commands.hpp"
#include "app/run_events.hpp"
#include "app/stickers.hpp"
#include "app/tray_menu.hpp"
#include "context/app_context.hpp"
#include "shell/builder.hpp"

namespace app = tuvir::app;
namespace shell = tuvir::shell;

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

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
    if (verb == "sticky") {
      int count = 1;
      int gap_ms = 50;
      in >> count >> gap_ms;
      const long long start = monotonic_ns();
      for (int i = 0; i < count; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        app::show_sticky(handle, {.kind = "deadline",
                                  .text = "Задача " + std::to_string(i),
                                  .target = "t" + std::to_string(i)});
      }
      answer("ok " + std::to_string(start));
    } else if (verb == "menu") {
      std::string id;
      in >> id;
      handle.run_on_main([handle, id] { app::on_tray_menu_event(handle, {id}); });
      answer("ok");
    } else if (verb == "hide" || verb == "show" || verb == "close") {
      std::string label;
      in >> label;
      auto window = handle.get_window(label);
      if (!window) {
        answer("error no window " + label);
        continue;
      }
      auto done = verb == "hide"   ? window->hide()
                  : verb == "show" ? window->show()
                                   : window->close();
      answer(done ? "ok" : "error " + done.error());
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
  built->run(app::on_run_event);
}
