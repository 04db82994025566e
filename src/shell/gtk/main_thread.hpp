#pragma once

// Carrying work to the thread that runs the GLib main loop.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "shell/result.hpp"

namespace tuvir::shell::gtk {

inline constexpr const char* kLoopGone = "the event loop has ended";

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
  // gives that error instead of a wait without end.
  template <class F>
  std::invoke_result_t<F&> call(F fn) {
    using R = std::invoke_result_t<F&>;
    if (is_main()) return fn();
    struct Wait {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<R> result;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [wait](R value) {
      std::lock_guard lock(wait->mutex);
      wait->result.emplace(std::move(value));
      wait->done.notify_all();
    };
    bool queued = enqueue({[finish, fn = std::move(fn)]() mutable { finish(fn()); },
                           [finish] { finish(error(kLoopGone)); }});
    if (!queued) return error(kLoopGone);
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->result.has_value(); });
    return std::move(*wait->result);
  }

  // No task runs any more: queued ones are dropped, and callers waiting for them get an error.
  void close();

 private:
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
