#pragma once

// Menus and the tray icon on StatusNotifierItem (libayatana-appindicator) with GtkMenu.
// Main thread only: the backend carries calls from other threads here.
//
// The library exports neither `ItemIsMenu` nor an `Activate` method, so a host's left click
// (Activate) fails and hosts open the menu instead: the menu opens on a left click whatever
// `menu_on_left_click` says. With no StatusNotifierWatcher on the bus the library falls back to
// an XEmbed tray icon, which pops the menu up on either click.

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
  // `indicator_id` names the icon on the bus and its picture's file.
  explicit Tray(std::string indicator_id = "tuvir-os");
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The label is shown as given: an "_" stays an "_". No item has a keyboard shortcut.
  Expected<MenuItemId> make_menu_item(std::string id, std::string label, bool enabled);
  Expected<MenuItemId> make_separator();
  Result set_menu_item_enabled(MenuItemId item, bool enabled);
  // An item belongs to one menu at most.
  Expected<MenuId> make_menu(std::vector<MenuItemId> entries);
  // Once per process. Clicks on enabled items reach options.on_menu_event with `app`, on the
  // main thread. The tray holds the backend behind `app` weakly, since the backend owns it.
  Result build_tray(TrayOptions options, AppHandle app);

  [[nodiscard]] static Expected<Image> image_from_png(std::span<const std::uint8_t> png);
  // At exit: the picture's temporary folder goes (the process ends without destructors).
  void remove_files();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tuvir::shell::gtk
