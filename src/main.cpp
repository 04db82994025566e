// The application's entry: assembles the application on the shell and runs it.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/page_commands.hpp"
#include "app/run_events.hpp"
#include "app/texts.hpp"
#include "app/tray_menu.hpp"
#include "shell/builder.hpp"

namespace tuvir::app {

namespace {

// The stack of the thread that builds the context is set here rather than left at the platform's
// default for new threads.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// The exit status for every startup failure that fatal reports.
constexpr int kFatalStatus = 101;

// Carries the pages in and the context or the failure text out; the main thread reads it only
// after pthread_join, so no lock is needed.
struct ContextJob {
  std::optional<context::PageStore> pages;
  std::optional<context::AppContext> context;
  std::string failure;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // No exception may leave a thread's start routine, so each one becomes text for the main thread
  // to print.
  try {
    job->context = context::build_app_context(std::move(*job->pages));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::exit(kFatalStatus);
}

// The main thread waits for the context thread to end and takes what it built.
context::AppContext build_context_on_thread(context::PageStore pages) {
  ContextJob job;
  job.pages = pages;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number rather than setting errno, hence strerror(rc).
  if (rc != 0) fatal(std::string(THREAD_CREATE_FAILURE) + ": " + std::strerror(rc));
  pthread_join(thread, nullptr);
  // After the join the context is empty only when an exception was caught, so failure holds its
  // text.
  if (!job.context) {
    fatal(job.failure + "\n" + std::string(CONTEXT_BUILD_FAILURE));
  }
  return std::move(*job.context);
}

}  // namespace

[[noreturn]] void run_app() {
  shell::Builder builder;
  builder.single_instance = on_second_instance;
  builder.invoke_handler = handle_invoke;
  builder.setup = setup_app;

  // The context is built before the shell app; if that fails, the process exits here.
  auto context = build_context_on_thread(context::PageStore::embedded());

  auto app = shell::build_app(std::move(builder), std::move(context));
  if (!app) fatal(std::string(STARTUP_FAILURE) + ": " + app.error());
  app->run(on_run_event);
}

}  // namespace tuvir::app

int main() {
  tuvir::app::run_app();
}
