/*
 * Carries work to the thread that owns GLib's default main context. Jobs from any thread go into a
 * locked queue; the push onto an empty queue attaches one idle source, which swaps the whole queue
 * out and runs each job with exceptions caught and printed. Delayed tasks get a timeout source of
 * their own. After close() no job is taken, and queued jobs run only their cancel part.
 */
#include "shell/gtk/main_thread.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace tuvir::shell::gtk {
namespace {

using Task = std::function<void()>;

// Nothing may unwind into GLib's C dispatch, so a failing task is only reported.
void run_guarded(const Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-loop task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-loop task failed\n");
  }
}

gboolean run_once(gpointer data) {
  run_guarded(*static_cast<Task*>(data));
  return G_SOURCE_REMOVE;
}

// GLib calls this once the source is gone, whether it ran or not, so the heap Task is always
// freed.
void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

MainThread::MainThread() : main_id_(std::this_thread::get_id()) {}

std::string MainThread::failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string(kTaskFailed) + ": " + e.what();
  } catch (...) {
    return kTaskFailed;
  }
}

void MainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // A negative delay clamps to zero, so -5 ms fires on a coming iteration.
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, delay.count())));
  g_source_set_callback(source, run_once, new Task(std::move(task)), free_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);  // the context holds it until it has run
}

bool MainThread::enqueue(Job job) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    first = queue_.empty();
    queue_.push_back(std::move(job));
  }
  // One idle source drains everything queued before it runs.
  if (first) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          static_cast<MainThread*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  return true;
}

void MainThread::drain() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    // Swapping before running lets a job enqueue again without deadlock; its job lands in a fresh
    // queue with a new idle source.
    jobs.swap(queue_);
  }
  for (auto& job : jobs) run_guarded(job.run);
}

void MainThread::close() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    jobs.swap(queue_);
  }
  for (auto& job : jobs) {
    // Jobs from post() have no cancel part and are simply dropped.
    if (job.cancel) run_guarded(job.cancel);
  }
}

}  // namespace tuvir::shell::gtk
