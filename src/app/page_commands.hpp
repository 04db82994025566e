#pragma once

#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"

namespace tuvir::app {

// The application's page-command handler. Returns false for a command it does not know; the
// shell then answers "Command {} not found".
bool handle_invoke(const shell::AppHandle& app, shell::Invocation& invocation);

}  // namespace tuvir::app
