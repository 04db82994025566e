#pragma once

// Menus and the tray icon on StatusNotifierItem (libayatana-appindicator) with GtkMenu.
// Main thread only: the backend carries calls from other threads here.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace tuvir::shell::gtk {

class Tray {
 public:
  Tray();
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  Expected<MenuItemId> make_menu_item(std::string id, std::string label, bool enabled);
  Expected<MenuItemId> make_separator();
  Result set_menu_item_enabled(MenuItemId item, bool enabled);
  Expected<MenuId> make_menu(std::vector<MenuItemId> entries);
  // Clicks reach options.on_menu_event with `app`.
  Result build_tray(TrayOptions options, AppHandle app);

  [[nodiscard]] static Expected<Image> image_from_png(std::span<const std::uint8_t> png);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tuvir::shell::gtk
