/*
 * Checks what build_app_context assembles from the embedded page store: the product settings and
 * identity, the shell bridge as the only global script, the compiled window icon and page table,
 * and the board hosts taken from build settings. Identity repeats or derives from settings; for
 * example, the version string 0.1.0 becomes SemanticVersion{0, 1, 0} with both trailing strings
 * empty.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include "context/build_settings.hpp"
#include "context/icons.hpp"
#include "shell/bridge_script.hpp"

namespace tuvir::context {
namespace {

TEST(AppContext, CarriesTheApplicationsIdentityAndSettings) {
  const AppContext ctx = build_app_context(PageStore::embedded());

  EXPECT_EQ(ctx.settings.product_name, "Тувир ОС");
  // size() counts bytes, not letters: each Cyrillic letter takes two bytes in UTF-8, so seven
  // letters and one space make 15.
  EXPECT_EQ(ctx.settings.product_name.size(), 15u);
  EXPECT_EQ(ctx.settings.version, "0.1.0");
  EXPECT_EQ(ctx.settings.identifier, "ru.velmor.tuviros");
  EXPECT_EQ(ctx.settings.page_folder, "../dist");
  EXPECT_EQ(ctx.settings.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns"}));
  EXPECT_TRUE(ctx.settings.global_script_interface);
  EXPECT_FALSE(ctx.settings.content_security_policy);
  EXPECT_FALSE(ctx.settings.freeze_prototype);

  EXPECT_EQ(ctx.identity.product_name, ctx.settings.product_name);
  EXPECT_EQ(ctx.identity.version, (SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.identity.authors, "");
  EXPECT_EQ(ctx.identity.description, "Тувир ОС — Mac-обёртка");
  EXPECT_EQ(ctx.identity.description.size(), 38u);
  EXPECT_EQ(ctx.identity.package_name, "tuvir-os-mac");

  EXPECT_EQ(ctx.page_pattern, PagePattern::Brownfield);
}

TEST(AppContext, CarriesTheShellsBridgeAsItsOneGlobalScript) {
  const AppContext ctx = build_app_context(PageStore::embedded());
  ASSERT_EQ(ctx.global_scripts.size(), 1u);
  EXPECT_EQ(ctx.global_scripts[0], shell::bridge_script());
  EXPECT_NE(ctx.global_scripts[0].find("tuvirShell"), std::string_view::npos);
  EXPECT_NE(ctx.global_scripts[0].find(shell::kInvokeKeyPlaceholder), std::string_view::npos);
}

TEST(AppContext, WindowIconAndPagesAreTheCompiledOnes) {
  const AppContext ctx = build_app_context(PageStore::embedded());

  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
  // Equal data pointers show that the icon refers to the compiled table rather than a copy. The
  // 4096 bytes are 32 × 32 pixels at 4 bytes each.
  EXPECT_EQ(ctx.default_window_icon->rgba.data(), DEFAULT_WINDOW_ICON.data());
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);

  // Referred to, not copied: the context's store reads the same constant table.
  EXPECT_EQ(ctx.pages.list().data(), PageStore::embedded().list().data());
  EXPECT_TRUE(ctx.pages.get("/pomodoro.html"));
}

TEST(AppContext, BoardSiteHostsAreBuildSettings) {
  // Both constants must equal the macros defined for the build, so the hosts are set when building
  // rather than written into the source.
  EXPECT_EQ(build::kBoardHost, TUVIR_BOARD_HOST);
  EXPECT_EQ(build::kHostingDomain, TUVIR_HOSTING_DOMAIN);
}

}  // namespace
}  // namespace tuvir::context
