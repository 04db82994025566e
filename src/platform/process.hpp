#pragma once

// Starting helper programs that run on by themselves (the sound player, the browser opener).

#include <string>
#include <string_view>
#include <vector>

namespace tuvir::platform {

// Starts `program` (looked up on PATH) with `args`; the child inherits the standard streams and is
// never waited for by the caller (it is reaped when it ends). Returns false if it could not start.
bool start_detached(std::string_view program, const std::vector<std::string>& args);

}  // namespace tuvir::platform
