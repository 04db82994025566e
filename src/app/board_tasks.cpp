#include "app/board_tasks.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "app/board_windows.hpp"

namespace tuvir::app {

namespace {

struct Task {
  std::function<void()> run;
  bool shows_board = false;
};

struct BoardTasks {
  std::mutex lock;
  std::deque<Task> queue;     // not yet started
  bool draining = false;      // a worker runs the queue
  bool newest_shows = false;  // the newest task not yet ended is a show request
};

// Never destroyed: a worker may still run a task while the process exits.
BoardTasks& board_tasks() {
  static auto* tasks = new BoardTasks();
  return *tasks;
}

void drain() {
  BoardTasks& tasks = board_tasks();
  for (;;) {
    Task task;
    {
      std::lock_guard guard(tasks.lock);
      if (tasks.queue.empty()) {
        tasks.draining = false;
        tasks.newest_shows = false;
        return;
      }
      task = std::move(tasks.queue.front());
      tasks.queue.pop_front();
    }
    try {
      task.run();
    } catch (...) {
      // One failed task leaves the queue running; its errors were the user's to miss anyway.
    }
  }
}

void enqueue(const shell::AppHandle& app, Task task) {
  BoardTasks& tasks = board_tasks();
  {
    std::lock_guard guard(tasks.lock);
    if (task.shows_board && tasks.newest_shows) return;
    tasks.newest_shows = task.shows_board;
    tasks.queue.push_back(std::move(task));
    if (tasks.draining) return;
    tasks.draining = true;
  }
  try {
    app.spawn(drain);
  } catch (...) {
    // No worker could be started: what was queued cannot run, and the next request tries again.
    std::lock_guard guard(tasks.lock);
    tasks.queue.clear();
    tasks.draining = false;
    tasks.newest_shows = false;
  }
}

}  // namespace

void run_board_task(const shell::AppHandle& app, std::function<void()> task) {
  enqueue(app, {.run = std::move(task), .shows_board = false});
}

void request_board_or_login(const shell::AppHandle& app) {
  enqueue(app, {.run = [app] { show_board_or_login(app); }, .shows_board = true});
}

void request_board_or_login_at_start(const shell::AppHandle& app) {
  enqueue(app, {.run = [app] { show_board_or_login_at_start(app); }, .shows_board = true});
}

namespace testing {
void run_board_tasks() {
  drain();
}

void reset_board_tasks() {
  BoardTasks& tasks = board_tasks();
  std::lock_guard guard(tasks.lock);
  tasks.queue.clear();
  tasks.draining = false;
  tasks.newest_shows = false;
}
}  // namespace testing

}  // namespace tuvir::app
