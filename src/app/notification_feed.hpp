#pragma once

#include "shell/app_handle.hpp"

namespace tuvir::app {

// The feed task: polls the board site for notifications and shows them as stickers. Started once,
// detached, by the setup step.
void poll_notifications(shell::AppHandle app);

}  // namespace tuvir::app
