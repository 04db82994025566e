/*
 * Assembles the AppContext handed to the shell at start from compiled-in build constants. It holds
 * the settings and an identity whose version string must parse as a semantic version. It also
 * holds the access policy for the configured board host and hosting domain, the 32 x 32 default
 * window icon and the bridge script as the only global script.
 */
#include "context/app_context.hpp"

#include <stdexcept>

#include "context/build_settings.hpp"
#include "context/icons.hpp"
#include "shell/bridge_script.hpp"

namespace tuvir::context {

namespace {

constexpr std::string_view kDescription = "Тувир ОС — Mac-обёртка";
constexpr std::string_view kPackageName = "tuvir-os-mac";

AppSettings compiled_settings() {
  AppSettings s;
  s.product_name = build::kProductName;
  s.version = build::kVersion;
  s.identifier = build::kIdentifier;
  s.page_folder = build::kPageFolder;
  s.bundle_icons.assign(build::kBundleIcons.begin(), build::kBundleIcons.end());
  s.global_script_interface = build::kGlobalScriptInterface;
  // Without a compiled-in policy the field stays nullopt.
  if (build::kContentSecurityPolicy) s.content_security_policy = *build::kContentSecurityPolicy;
  s.freeze_prototype = build::kFreezePrototype;
  return s;
}

}  // namespace

AppContext build_app_context(PageStore pages) {
  AppSettings settings = compiled_settings();
  std::optional<SemanticVersion> version = SemanticVersion::parse(settings.version);
  // A version that does not parse means a broken build, so this throws instead of returning a
  // context.
  if (!version) throw std::logic_error("compiled-in version does not parse: " + settings.version);
  AppIdentity identity{.product_name = settings.product_name,
                       .version = std::move(*version),
                       .authors = "",
                       .description = kDescription,
                       .package_name = kPackageName};
  return AppContext{
      .settings = std::move(settings),
      .identity = std::move(identity),
      .pages = pages,
      .access_policy = make_access_policy(build::kBoardHost, build::kHostingDomain),
      .default_window_icon = RgbaIcon{.rgba = DEFAULT_WINDOW_ICON,
                                      .width = kDefaultWindowIconSize,
                                      .height = kDefaultWindowIconSize},
      .page_pattern = PagePattern::Brownfield,
      .global_scripts = {shell::bridge_script()},
  };
}

}  // namespace tuvir::context
