/*
 * Builds the GTK application. If a single-instance handler is set, it first tries to take the
 * single-instance guard, before GTK touches any display. A later launch hands its arguments and
 * working directory, read from /proc, to the running instance and exits with status 0. The first
 * launch keeps the guard in the backend. The backend is then started and wrapped in an App whose
 * run enters the backend's loop. The hand-over callback holds the backend only weakly, so a
 * hand-over that arrives once the backend is gone does nothing.
 */
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "platform/single_instance.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace tuvir::shell {
namespace {

// This launch as a later one hands it over: its arguments and working directory.
platform::HandOver this_launch() {
  platform::HandOver self;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  // The kernel gives the arguments NUL-separated, so the whole file is read as bytes.
  const std::string all((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    // For "app\0--x\0" this yields "app" and "--x", and the loop ends when start reaches the size,
    // so no empty last argument is added. A last argument with no trailing NUL is taken to the
    // end.
    self.args.push_back(all.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::error_code failed;
  // Through the error_code overload a failure leaves cwd empty instead of throwing.
  self.cwd = std::filesystem::current_path(failed).string();
  return self;
}

}  // namespace

Expected<App> build_app(Builder builder, context::AppContext context) {
  // Copied before the builder is moved into the backend below.
  auto on_second = builder.single_instance;
  const std::string identifier = context.settings.identifier;
  auto backend = std::make_shared<gtk::GtkBackend>(std::move(context), std::move(builder));

  // Before GTK: a later launch must connect to no display and show nothing.
  if (on_second && *on_second) {
    // Weak, so the guard's listener never keeps the backend alive on its own.
    std::weak_ptr<gtk::GtkBackend> weak = backend;
    auto outcome = platform::acquire_single_instance(
        platform::single_instance_socket_path(identifier),
        platform::single_instance_fallback_path(identifier), this_launch(),
        [weak, handler = *on_second](platform::HandOver hand_over) {
          auto alive = weak.lock();
          if (!alive) return;
          try {
            handler(AppHandle(alive), std::move(hand_over.args), std::move(hand_over.cwd));
          } catch (...) {
            // A failing hand-over changes nothing of the running instance.
          }
        });
    // Only a later launch gets here, and it ends before GTK is initialised.
    if (std::holds_alternative<platform::HandedOver>(outcome)) std::exit(0);
    if (auto* guard = std::get_if<std::unique_ptr<platform::SingleInstanceGuard>>(&outcome)) {
      backend->keep_guard(std::move(*guard));
    }
  }

  // A start failure (no display, no invoke key) is returned, and nothing of the loop runs.
  if (Result started = backend->start(); !started) return error(std::move(started.error()));
  AppHandle handle(backend);
  // The run function shares ownership of the backend, so it lives for as long as the App can run
  // it.
  return App(handle, [backend](RunEventHandler on_event) { backend->run(std::move(on_event)); });
}

}  // namespace tuvir::shell
