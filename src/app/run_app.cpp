/*
 * Builds the application from the embedded pages and runs it; if the build fails, it prints the
 * error and exits with 101.
 */
#include "app/run_app.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/builder.hpp"

namespace tuvir::app {

void run_app() {
  auto app = shell::build_app({}, context::build_app_context(context::PageStore::embedded()));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    std::exit(101);
  }
  app->run({});
}

}  // namespace tuvir::app
