// Work carried to the GLib main loop from other threads, with a real loop on the test's thread.

#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/board_tasks.hpp"
#include "fake_backend.hpp"

namespace tuvir::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Turns the default main context on this thread until `done()`, for at most `timeout`.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return true;
}

// A thread that may never return (a waiter that is never released): it is left behind, detached,
// rather than ending the test binary in std::terminate.
class Worker {
 public:
  explicit Worker(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          ended_ = true;
        }) {}
  ~Worker() {
    if (ended_) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

TEST(MainThreadCall, AThrowingFunctionReleasesItsCallerWithAnErrorAndTheLoopGoesOn) {
  MainThread main;
  const struct {
    const char* name;
    std::function<void()> raise;
    std::string text;
  } cases[] = {
      {"a standard exception", [] { throw std::runtime_error("the window is gone"); },
       std::string(kTaskFailed) + ": the window is gone"},
      {"out of memory", [] { throw std::bad_alloc(); },
       std::string(kTaskFailed) + ": std::bad_alloc"},
      {"anything else", [] { throw 42; }, kTaskFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<int> failed = 0;
    Expected<int> later = 0;
    bool posted_ran = false;
    std::thread::id ran_on;
    Worker caller([&] {
      failed = main.call([&]() -> Expected<int> {
        ran_on = std::this_thread::get_id();
        c.raise();
        return 1;
      });
      later = main.call([]() -> Expected<int> { return 7; });
    });
    ASSERT_TRUE(run_loop_until([&] { return caller.ended(); })) << "the caller is still waiting";
    EXPECT_EQ(ran_on, std::this_thread::get_id()) << "the function ran on the main thread";
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.text);
    EXPECT_EQ(later, 7) << "a later call still works";

    ASSERT_TRUE(main.post([&] { posted_ran = true; }));
    EXPECT_TRUE(run_loop_until([&] { return posted_ran; })) << "posted tasks still run";
  }
}

// Two callers whose functions are queued for the same turn of the loop: the one that throws
// leaves the other's answer alone.
TEST(MainThreadCall, AThrowingFunctionLeavesTheOtherCallsOfItsTurnAlone) {
  MainThread main;
  std::atomic<int> queued{0};
  Expected<std::string> first = "";
  Expected<std::string> second = "";
  // Both calls wait in the queue until the loop turns.
  Worker a([&] {
    ++queued;
    first = main.call([]() -> Expected<std::string> { throw std::runtime_error("boom"); });
  });
  Worker b([&] {
    ++queued;
    second = main.call([]() -> Expected<std::string> { return "fine"; });
  });
  while (queued < 2) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // both are in the queue, neither has run
  ASSERT_TRUE(run_loop_until([&] { return a.ended() && b.ended(); }));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), std::string(kTaskFailed) + ": boom");
  EXPECT_EQ(second, "fine");
}

// The board worker: a task whose window work throws on the main thread ends, and the tasks
// asked for after it still run, on this worker and on the next one.
TEST(MainThreadCall, ABoardTaskAfterAThrowingOneStillRuns) {
  MainThread main;
  auto backend = testing::FakeBackend::make();
  const AppHandle app = backend->handle();
  app::testing::reset_board_tasks();

  Result thrown;
  bool second_ran = false;
  app::run_board_task(
      app, [&] { thrown = main.call([]() -> Result { throw std::runtime_error("no display"); }); });
  app::run_board_task(app, [&] {
    second_ran = main.call([]() -> Expected<bool> { return true; }).value_or(false);
  });
  ASSERT_EQ(backend->spawned.size(), 1u) << "one worker runs the queue";
  {
    Worker worker(backend->spawned[0]);
    ASSERT_TRUE(run_loop_until([&] { return worker.ended(); })) << "the worker is stuck";
  }
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), std::string(kTaskFailed) + ": no display");
  EXPECT_TRUE(second_ran);

  // The queue is free again: the next task starts a worker of its own.
  bool third_ran = false;
  app::run_board_task(app, [&] { third_ran = true; });
  ASSERT_EQ(backend->spawned.size(), 2u);
  Worker next(backend->spawned[1]);
  ASSERT_TRUE(run_loop_until([&] { return next.ended(); }));
  EXPECT_TRUE(third_ran);
  app::testing::reset_board_tasks();
}

}  // namespace
}  // namespace tuvir::shell::gtk
