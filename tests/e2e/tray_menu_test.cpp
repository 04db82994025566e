// The menu calls' refusals: handles that name nothing, an item put in two menus, a second tray;
// and the icon that stands in for the tray item while no StatusNotifierWatcher is on the bus.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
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

std::vector<std::string> icon_search_path() {
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
  std::vector<std::string> out(path, path + count);
  g_strfreev(path);
  return out;
}

// The centre pixel (0xAARRGGBB) of the picture in the fallback icon's window, once it shows one.
std::optional<std::uint32_t> fallback_icon_pixel() {
  std::optional<std::uint32_t> pixel;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr && !pixel; l = l->next) {
    if (std::strcmp(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon") != 0) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child == nullptr || !GTK_IS_IMAGE(child) ||
        gtk_image_get_storage_type(GTK_IMAGE(child)) != GTK_IMAGE_SURFACE) {
      continue;
    }
    cairo_surface_t* surface = nullptr;
    g_object_get(child, "surface", &surface, nullptr);
    if (surface == nullptr) continue;
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
      cairo_surface_flush(surface);
      const int w = cairo_image_surface_get_width(surface);
      const int h = cairo_image_surface_get_height(surface);
      const unsigned char* row =
          cairo_image_surface_get_data(surface) + (h / 2) * cairo_image_surface_get_stride(surface);
      std::uint32_t value = 0;
      std::memcpy(&value, row + (w / 2) * 4, sizeof value);
      pixel = value;
    }
    cairo_surface_destroy(surface);
  }
  g_list_free(toplevels);
  return pixel;
}

// No watcher runs in this session, so the library falls back to an icon of its own. It must show
// the application's picture, and leave the process's icon theme as it was: handing it a search
// folder of ours is what makes that fallback read past the end of the theme's path.
TEST_F(TrayMenus, WithoutAWatcherTheFallbackIconShowsThePicture) {
  const std::vector<std::string> search_before = icon_search_path();
  auto menu = tray.make_menu({item("a")});
  ASSERT_TRUE(menu.has_value());
  TrayOptions options = options_for(*menu);
  options.icon.width = options.icon.height = 32;
  options.icon.rgba.clear();
  for (int i = 0; i < 32 * 32; ++i) {
    options.icon.rgba.insert(options.icon.rgba.end(), {0x20, 0xb0, 0x60, 0xff});
  }
  auto built = tray.build_tray(std::move(options), AppHandle(nullptr));
  ASSERT_TRUE(built.has_value()) << built.error();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<std::uint32_t> pixel;
  while (!(pixel = fallback_icon_pixel()) && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
  ASSERT_TRUE(pixel.has_value()) << "no fallback icon with a picture";
  EXPECT_EQ(*pixel, 0xff20b060u);
  EXPECT_EQ(icon_search_path(), search_before);
}

}  // namespace
}  // namespace tuvir::shell::gtk
