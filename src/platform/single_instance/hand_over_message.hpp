#pragma once

// The hand-over message: the working directory, two NUL bytes, then the arguments joined by NUL
// bytes, with no terminator (the connection's end marks the message's end).

#include <string>
#include <string_view>

#include "platform/single_instance.hpp"

namespace tuvir::platform::single_instance {

[[nodiscard]] std::string hand_over_message(const HandOver& self);

// Any bytes read back into a hand-over: without the separator the whole text is the directory.
[[nodiscard]] HandOver parse_hand_over(std::string_view message);

}  // namespace tuvir::platform::single_instance
