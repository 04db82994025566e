#pragma once

// Work that reads or stores the board link. The credential store may wait for as long as the
// user takes to answer another program's prompt (a keyring unlock or access dialog), so this work
// never runs on the main thread: it runs on a worker, one task at a time in the order asked, and
// reaches its windows through the shell, which carries each window operation to the main thread.

#include <functional>

#include "shell/app_handle.hpp"

namespace tuvir::app {

// Runs `task` on a worker once every board task asked for before it has ended.
void run_board_task(const shell::AppHandle& app, std::function<void()> task);

// `show_board_or_login` as a board task. Asked for while the newest board task is such a request
// that has not ended (it may be waiting for the store), it adds nothing: a second click on "open"
// opens no second window.
void request_board_or_login(const shell::AppHandle& app);
// The same for the first window of the run, which falls back to the link-entry window.
void request_board_or_login_at_start(const shell::AppHandle& app);

namespace testing {
// Runs the queued tasks on the calling thread, as the worker would (tests only: the fake shell
// records what it is handed to spawn and runs none of it).
void run_board_tasks();
// Forgets every queued task (tests only).
void reset_board_tasks();
}  // namespace testing

}  // namespace tuvir::app
