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
// An optional JSON string: absent, null or a payload that is no object give nullopt; a bytes
// payload fails as for a required key.
[[nodiscard]] Expected<std::optional<std::string>> optional_string_arg(const Invocation& call,
                                                                       std::string_view key);
// A required JSON integer from 0 to 4294967295.
[[nodiscard]] Expected<std::uint32_t> u32_arg(const Invocation& call, std::string_view key);

// How a reason names the value it found: null, boolean `true`, integer `-5`,
// floating point `2.5`, string "say \"hi\"\n" (quotes, backslashes and controls escaped),
// sequence, map.
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);
// The shortest decimal digits that read back as `value`, written out without an exponent
// (25.0 → "25", 1e-7 → "0.0000001").
[[nodiscard]] std::string format_float(double value);

}  // namespace tuvir::shell
