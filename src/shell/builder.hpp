#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"
#include "shell/run_event.hpp"

namespace tuvir::shell {

// Called on a worker thread when the application is launched again: the later launch's arguments
// (the path it was started from first) and its working directory.
using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

// Runs once on the main thread when the event loop is ready. An error is fatal.
using SetupHook = std::function<Result(const AppHandle&)>;

struct Builder {
  // The single-instance guard: set to use it.
  std::optional<SecondInstanceHandler> single_instance;
  InvokeHandler invoke_handler;
  SetupHook setup;
};

class App {
 public:
  App(AppHandle handle, std::function<void(RunEventHandler)> run)
      : handle_(std::move(handle)), run_(std::move(run)) {}

  [[nodiscard]] const AppHandle& handle() const { return handle_; }

  // Runs the event loop on the calling (main) thread; the process ends inside.
  [[noreturn]] void run(RunEventHandler on_event) {
    run_(std::move(on_event));
    std::abort();
  }

 private:
  AppHandle handle_;
  std::function<void(RunEventHandler)> run_;
};

// Builds the application on the backend that the executable links. Initialises the plug-ins: with
// the single-instance guard set, a later launch hands over to the running instance here and the
// process exits with status 0.
[[nodiscard]] Expected<App> build_app(Builder builder, context::AppContext context);

}  // namespace tuvir::shell
