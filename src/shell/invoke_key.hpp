#pragma once

// The invoke key of the run: every page call must carry it.

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace tuvir::shell {

// 16 bytes from the system random source, in lower-case hexadecimal.
[[nodiscard]] Expected<std::string> draw_invoke_key();

// Compares in time that does not depend on where the texts differ.
[[nodiscard]] bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace tuvir::shell
