#pragma once

#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/run_event.hpp"

namespace tuvir::app {

// Closing the last window keeps the application in the tray; a reopen shows the board; a
// change of the screen moves the focus timer and the stickers to their places on it.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);

// A later launch handed over: show the board (its arguments and folder are not used).
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::string cwd);

}  // namespace tuvir::app
