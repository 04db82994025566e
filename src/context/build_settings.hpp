#pragma once

// Settings compiled in from config/settings.json and from the build's cache variables.

#include <optional>
#include <span>
#include <string_view>

namespace tuvir::context::build {

extern const std::string_view kProductName;
extern const std::string_view kVersion;
extern const std::string_view kIdentifier;
extern const std::string_view kPageFolder;  // relative to config/
extern const std::span<const std::string_view> kBundleIcons;
extern const bool kGlobalScriptInterface;
extern const std::optional<std::string_view> kContentSecurityPolicy;
extern const bool kFreezePrototype;

// The board site's host, and the domain whose subdomains host it (TUVIR_BOARD_HOST,
// TUVIR_HOSTING_DOMAIN).
extern const std::string_view kBoardHost;
extern const std::string_view kHostingDomain;

}  // namespace tuvir::context::build
