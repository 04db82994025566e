// The menu calls' refusals: handles that name nothing, an item put in two menus, a second tray.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "shell/gtk/tray.hpp"

namespace tuvir::shell::gtk {
namespace {

class TrayMenus : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  MenuItemId item(const char* id) {
    auto made = tray.make_menu_item(id, id, true);
    EXPECT_TRUE(made.has_value());
    return made.value_or(0);
  }

  static TrayOptions options_for(MenuId menu) {
    TrayOptions options;
    options.icon =
        Image{.rgba = std::vector<std::uint8_t>(4 * 4 * 4, 0xff), .width = 4, .height = 4};
    options.menu = Menu(menu);
    return options;
  }

  Tray tray{"tuvir-os-menu-test"};
};

TEST_F(TrayMenus, HandlesAreDistinctAndNeverZero) {
  const MenuItemId a = item("a");
  const MenuItemId b = item("b");
  auto separator = tray.make_separator();
  ASSERT_TRUE(separator.has_value());
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(*separator, b);
  auto menu = tray.make_menu({a, *separator, b});
  ASSERT_TRUE(menu.has_value()) << menu.error();
  EXPECT_NE(*menu, 0u);
}

TEST_F(TrayMenus, MakeMenuRefusesBadEntriesAndChangesNothing) {
  const MenuItemId a = item("a");
  const MenuItemId b = item("b");
  const struct {
    const char* name;
    std::vector<MenuItemId> entries;
  } cases[] = {{"unknown handle", {a, 999}}, {"the same item twice", {a, b, a}}};
  for (const auto& c : cases) {
    EXPECT_FALSE(tray.make_menu(c.entries).has_value()) << c.name;
  }
  // Neither refusal took the items: they still go into a menu.
  EXPECT_TRUE(tray.make_menu({a, b}).has_value());
  EXPECT_FALSE(tray.make_menu({a}).has_value()) << "an item already in a menu";
}

TEST_F(TrayMenus, EnablingAnUnknownItemFails) {
  EXPECT_FALSE(tray.set_menu_item_enabled(12345, true).has_value());
  EXPECT_TRUE(tray.set_menu_item_enabled(item("a"), false).has_value());
}

TEST_F(TrayMenus, BuildTrayRefusesAnUnknownMenuABadPictureAndASecondTray) {
  auto menu = tray.make_menu({item("a")});
  ASSERT_TRUE(menu.has_value());
  EXPECT_FALSE(tray.build_tray(options_for(*menu + 100), AppHandle(nullptr)).has_value());
  TrayOptions bad_picture = options_for(*menu);
  bad_picture.icon.rgba.pop_back();
  EXPECT_FALSE(tray.build_tray(std::move(bad_picture), AppHandle(nullptr)).has_value());
  // A refused build leaves the tray free to be built.
  auto built = tray.build_tray(options_for(*menu), AppHandle(nullptr));
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_FALSE(tray.build_tray(options_for(*menu), AppHandle(nullptr)).has_value());
}

}  // namespace
}  // namespace tuvir::shell::gtk
