#pragma once

#include <expected>
#include <string>

namespace tuvir::shell {

// Success, or a human-readable error text.
using Result = std::expected<void, std::string>;

template <class T>
using Expected = std::expected<T, std::string>;

inline std::unexpected<std::string> error(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tuvir::shell
