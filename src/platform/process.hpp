#pragma once

// Starting helper programs that run on by themselves (the sound player, the browser opener).

#include <string>
#include <string_view>
#include <vector>

namespace tuvir::platform {

// Starts `program` (looked up on PATH) with `args`; the child inherits the standard streams and is
// never waited for by the caller (it is reaped when it ends). Returns false if it could not start.
bool start_detached(std::string_view program, const std::vector<std::string>& args);

// Sets `name` in the environment for the application's own child processes (the web engine's
// processes inherit it), unless the user's environment already has it; the programs that
// start_detached starts never see a variable set here. Call while no other thread reads or
// writes the environment.
void set_for_own_processes(const char* name, const char* value);

}  // namespace tuvir::platform
