#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_policy.hpp"
#include "context/page_store.hpp"
#include "context/semver.hpp"

namespace tuvir::context {

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string page_folder;  // relative to config/
  std::vector<std::string> bundle_icons;
  bool global_script_interface = true;
  std::optional<std::string> content_security_policy;  // none
  bool freeze_prototype = false;
};

struct AppIdentity {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string_view description;
  std::string_view package_name;
};

// Raw RGBA, rows top to bottom, not premultiplied.
struct RgbaIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class PagePattern { Brownfield };

// Everything fixed at build time that the shell is handed at start.
struct AppContext {
  AppSettings settings;
  AppIdentity identity;
  PageStore pages;
  AccessPolicy access_policy;
  std::optional<RgbaIcon> default_window_icon;
  PagePattern page_pattern = PagePattern::Brownfield;
  // Run in every page before its own scripts; the shell fills in the run's invoke key.
  std::vector<std::string_view> global_scripts;
};

// Assembles the context from the compiled-in constants. Throws only on a constant that does not
// parse (a broken build).
[[nodiscard]] AppContext build_app_context(PageStore pages);

}  // namespace tuvir::context
