#pragma once

// Carrying work to the thread that runs the GLib main loop.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "shell/result.hpp"

namespace tuvir::shell::gtk {

inline constexpr const char* kLoopGone = "the event loop has ended";
inline constexpr const char* kTaskFailed = "a main-loop task failed";

class MainThread {
 public:
  // The calling thread becomes the main thread; tasks run on the default main context.
  MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  [[nodiscard]] bool is_main() const { return std::this_thread::get_id() == main_id_; }

  // Queues `task` for the main loop (also when called on the main thread); false once closed.
  [[nodiscard]] bool post(std::function<void()> task) { return enqueue({std::move(task), {}}); }

  // Runs `task` once on the main thread after `delay`.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task);

  // Runs `fn` on the main thread and returns its result: inline on the main thread, otherwise
  // posted and waited for. `fn` returns a std::expected with a std::string error; a closed loop
  // gives that error instead of a wait without end, and so does an exception out of `fn` (kept
  // from the main loop, and the waiting thread goes on).
  template <class F>
  std::invoke_result_t<F&> call(F fn) {
    using R = std::invoke_result_t<F&>;
    if (is_main()) return fn();
    struct Wait {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<R> result;
      std::exception_ptr failure;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [wait](R value) {
      std::lock_guard lock(wait->mutex);
      wait->result.emplace(std::move(value));
      wait->done.notify_all();
    };
    // Copying an exception_ptr allocates nothing, so a failure always reaches the waiter; its
    // text is made on the waiting thread.
    auto fail = [wait](std::exception_ptr failure) noexcept {
      std::lock_guard lock(wait->mutex);
      wait->failure = std::move(failure);
      wait->done.notify_all();
    };
    bool queued = enqueue({[finish, fail, fn = std::move(fn)]() mutable {
                             try {
                               finish(fn());
                             } catch (...) {
                               fail(std::current_exception());
                             }
                           },
                           [finish] { finish(error(kLoopGone)); }});
    if (!queued) return error(kLoopGone);
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->result.has_value() || wait->failure != nullptr; });
    if (wait->result) return std::move(*wait->result);
    return error(failure_text(wait->failure));
  }

  // No task runs any more: queued ones are dropped, and callers waiting for them get an error.
  void close();

 private:
  // kTaskFailed, with the exception's own text where it has one.
  static std::string failure_text(const std::exception_ptr& failure);

  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;
  };
  bool enqueue(Job job);
  void drain();

  std::thread::id main_id_;
  std::mutex mutex_;
  std::deque<Job> queue_;
  bool closed_ = false;
};

}  // namespace tuvir::shell::gtk
