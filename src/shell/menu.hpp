#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace tuvir::shell {

class AppHandle;
class Backend;

using MenuItemId = std::uint64_t;
using MenuId = std::uint64_t;

// Decoded pixels: rows top to bottom, 4 bytes a pixel (red, green, blue, alpha; not premultiplied).
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A menu entry the shell made: a clickable item or a separator. Cheap to copy, any thread.
class MenuItem {
 public:
  MenuItem(std::shared_ptr<Backend> backend, MenuItemId handle)
      : backend_(std::move(backend)), handle_(handle) {}

  [[nodiscard]] MenuItemId handle() const { return handle_; }
  Result set_enabled(bool enabled) const;

 private:
  std::shared_ptr<Backend> backend_;
  MenuItemId handle_;
};

class Menu {
 public:
  explicit Menu(MenuId handle) : handle_(handle) {}
  [[nodiscard]] MenuId handle() const { return handle_; }

 private:
  MenuId handle_;
};

// A click on a menu item: the item's id.
struct MenuEvent {
  std::string id;
};

using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

struct TrayOptions {
  Image icon;
  Menu menu{0};
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

}  // namespace tuvir::shell
