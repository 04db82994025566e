#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tuvir::context {

// major.minor.patch, then an optional pre-release part after "-" and build metadata after "+".
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  [[nodiscard]] static std::optional<SemanticVersion> parse(std::string_view text);
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

}  // namespace tuvir::context
