#pragma once

namespace tuvir::app {

// The application's main function; the process ends inside it.
[[noreturn]] void run_app();

}  // namespace tuvir::app
