#include "shell/gtk/tray.hpp"

namespace tuvir::shell::gtk {

struct Tray::State {};

Tray::Tray() : state_(std::make_unique<State>()) {}
Tray::~Tray() = default;

Expected<MenuItemId> Tray::make_menu_item(std::string, std::string, bool) {
  return error("menus are not built yet");
}
Expected<MenuItemId> Tray::make_separator() { return error("menus are not built yet"); }
Result Tray::set_menu_item_enabled(MenuItemId, bool) { return error("menus are not built yet"); }
Expected<MenuId> Tray::make_menu(std::vector<MenuItemId>) {
  return error("menus are not built yet");
}
Result Tray::build_tray(TrayOptions, AppHandle) { return error("the tray is not built yet"); }
Expected<Image> Tray::image_from_png(std::span<const std::uint8_t>) {
  return error("images are not built yet");
}

}  // namespace tuvir::shell::gtk
