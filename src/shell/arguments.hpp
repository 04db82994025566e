#pragma once

// The argument reader for page commands: takes named arguments out of an invocation's payload.
// Failures carry the text the page receives:
//   "invalid args `{key}` for command `{command}`: {reason}"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace tuvir::shell {

// A required JSON string.
[[nodiscard]] Expected<std::string> string_arg(const Invocation& call, std::string_view key);
// An optional JSON string: absent, null or a payload that is no object give nullopt.
[[nodiscard]] Expected<std::optional<std::string>> optional_string_arg(const Invocation& call,
                                                                       std::string_view key);
// A required JSON integer from 0 to 4294967295.
[[nodiscard]] Expected<std::uint32_t> u32_arg(const Invocation& call, std::string_view key);

}  // namespace tuvir::shell
