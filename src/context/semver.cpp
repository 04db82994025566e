#include "context/semver.hpp"

namespace tuvir::context {

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view) { return std::nullopt; }

}  // namespace tuvir::context
