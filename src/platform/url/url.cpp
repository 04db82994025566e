#include "platform/url/url.hpp"

namespace tuvir::platform {

std::optional<Url> Url::parse(std::string_view, const Url*) { return std::nullopt; }

}  // namespace tuvir::platform
