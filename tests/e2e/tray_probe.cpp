// The tray component alone, as the application's setup builds it: the eleven-entry menu and
// the icon. Prints {"clicked":"<id>"} for each click; a click on "f25" enables "fstop", so that a
// host sees an enabled flag change. Prints {"ready":true} once the tray is built.
//
//   tray_probe [--label-with-underscore]
// The option appends an item labelled "a_b" (id "underscore").

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "shell/gtk/tray.hpp"

namespace {

using tuvir::shell::AppHandle;
using tuvir::shell::Image;
using tuvir::shell::MenuEvent;
using tuvir::shell::MenuItemId;
using tuvir::shell::gtk::Tray;

struct Entry {
  const char* id;  // nullptr: a separator
  const char* label;
  bool enabled;
};

const Entry kEntries[] = {
    {"open", "Открыть доску", true},
    {nullptr, nullptr, false},
    {"f25", "🍅 Фокус 25 минут", true},
    {"f45", "🍅 Фокус 45 минут", true},
    {"f90", "🍅 Фокус 90 минут", true},
    {"fstop", "⏹ Остановить таймер", false},
    {nullptr, nullptr, false},
    {"nhide", "🙈 Скрыть уведомления сейчас", true},
    {"ntoggle", "🔔 Уведомления: вкл / выкл", true},
    {"relink", "Сменить ссылку доски…", true},
    {"quit", "Выйти из Тувир ОС", true},
};

// 32 × 32 with a colour per quadrant, made as PNG bytes so that the tray gets them decoded as the
// application's own picture is.
std::vector<std::uint8_t> icon_png() {
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      p[0] = x < 16 ? 0xff : 0x20;
      p[1] = y < 16 ? 0xb0 : 0x40;
      p[2] = 0x20;
      p[3] = (x + y) % 2 == 0 ? 0xff : 0x80;
    }
  }
  g_autofree gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) return {};
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

int fail(const std::string& what) {
  std::cerr << "tray_probe: " << what << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_underscore = argc > 1 && std::strcmp(argv[1], "--label-with-underscore") == 0;
  gtk_init(&argc, &argv);

  Tray tray;
  std::vector<MenuItemId> entries;
  MenuItemId stop = 0;
  for (const Entry& e : kEntries) {
    auto item =
        e.id == nullptr ? tray.make_separator() : tray.make_menu_item(e.id, e.label, e.enabled);
    if (!item) return fail(item.error());
    if (e.id != nullptr && std::strcmp(e.id, "fstop") == 0) stop = *item;
    entries.push_back(*item);
  }
  if (with_underscore) {
    auto item = tray.make_menu_item("underscore", "a_b", true);
    if (!item) return fail(item.error());
    entries.push_back(*item);
  }
  auto menu = tray.make_menu(entries);
  if (!menu) return fail(menu.error());
  auto icon = Tray::image_from_png(icon_png());
  if (!icon) return fail(icon.error());

  tuvir::shell::TrayOptions options;
  options.icon = std::move(*icon);
  options.menu = tuvir::shell::Menu(*menu);
  options.menu_on_left_click = true;
  options.on_menu_event = [&tray, stop](const AppHandle&, const MenuEvent& event) {
    std::cout << "{\"clicked\":\"" << event.id << "\"}\n" << std::flush;
    if (event.id == "f25") (void)tray.set_menu_item_enabled(stop, true);
  };
  if (auto built = tray.build_tray(std::move(options), AppHandle(nullptr)); !built) {
    return fail(built.error());
  }
  std::cout << "{\"ready\":true}\n" << std::flush;
  gtk_main();
  return 0;
}
