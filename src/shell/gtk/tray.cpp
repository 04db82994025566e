#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "shell/gtk/tray_icon_file.hpp"
#include "shell/gtk/tray_image.hpp"
#include "shell/gtk/tray_registration.hpp"

namespace tuvir::shell::gtk {
namespace {

// Owns one GObject reference. Floating references are sunk on adoption.
template <class T>
class Owned {
 public:
  Owned() = default;
  static Owned adopt_sink(T* object) {
    Owned owned;
    owned.object_ = object != nullptr ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
    return owned;
  }
  static Owned adopt(T* object) {
    Owned owned;
    owned.object_ = object;
    return owned;
  }
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  [[nodiscard]] T* get() const { return object_; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

// GTK reads "_" as a mnemonic mark and so does the menu protocol on the bus; doubling each one
// keeps it a plain character for both.
std::string escape_underscores(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

struct Tray::State {
  struct Entry {
    Owned<GtkWidget> widget;
    std::string id;
    gulong handler = 0;
    State* state = nullptr;
  };

  std::string indicator_id;
  std::uint64_t next_handle = 1;
  // Entries are pointed to by their signal handlers, so they keep their address.
  std::map<MenuItemId, std::unique_ptr<Entry>> items;
  std::map<MenuId, Owned<GtkWidget>> menus;
  Owned<AppIndicator> indicator;
  std::optional<IconFile> icon_file;

  MenuEventHandler on_menu_event;
  std::weak_ptr<Backend> backend;
  bool without_backend = false;

  ~State() {
    for (auto& [handle, entry] : items) {
      if (entry->handler != 0) g_signal_handler_disconnect(entry->widget.get(), entry->handler);
    }
    // The indicator goes first: it holds the menu, which holds the items.
    indicator.reset();
  }

  static void on_activate(GtkMenuItem* item, gpointer data) noexcept {
    auto* entry = static_cast<Entry*>(data);
    // A host may still send a click for an item that was greyed after it drew the menu.
    if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
    entry->state->dispatch(entry->id);
  }

  void dispatch(const std::string& id) noexcept {
    if (!on_menu_event) return;
    try {
      std::shared_ptr<Backend> alive = backend.lock();
      if (!alive && !without_backend) return;
      on_menu_event(AppHandle(std::move(alive)), MenuEvent{id});
    } catch (...) {
      // Nothing may unwind through GTK; a failing click handler only loses that click.
    }
  }

  Entry* find_item(MenuItemId handle) {
    auto it = items.find(handle);
    return it == items.end() ? nullptr : it->second.get();
  }

  MenuItemId add(GtkWidget* widget, std::string id) {
    gtk_widget_show(widget);
    auto entry = std::make_unique<Entry>();
    entry->widget = Owned<GtkWidget>::adopt_sink(widget);
    entry->id = std::move(id);
    entry->state = this;
    const MenuItemId handle = next_handle++;
    items.emplace(handle, std::move(entry));
    return handle;
  }
};

Tray::Tray(std::string indicator_id) : state_(std::make_unique<State>()) {
  state_->indicator_id = std::move(indicator_id);
}
Tray::~Tray() = default;

Expected<MenuItemId> Tray::make_menu_item(std::string id, std::string label, bool enabled) {
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(escape_underscores(label).c_str());
  if (widget == nullptr) return error("menu item could not be made");
  gtk_widget_set_sensitive(widget, enabled);
  const MenuItemId handle = state_->add(widget, std::move(id));
  State::Entry* entry = state_->find_item(handle);
  entry->handler = g_signal_connect(widget, "activate", G_CALLBACK(&State::on_activate), entry);
  return handle;
}

Expected<MenuItemId> Tray::make_separator() {
  GtkWidget* widget = gtk_separator_menu_item_new();
  if (widget == nullptr) return error("separator could not be made");
  return state_->add(widget, {});
}

Result Tray::set_menu_item_enabled(MenuItemId item, bool enabled) {
  State::Entry* entry = state_->find_item(item);
  if (entry == nullptr) return error("no such menu item");
  gtk_widget_set_sensitive(entry->widget.get(), enabled);
  return {};
}

Expected<MenuId> Tray::make_menu(std::vector<MenuItemId> entries) {
  std::set<MenuItemId> seen;
  for (MenuItemId handle : entries) {
    State::Entry* entry = state_->find_item(handle);
    if (entry == nullptr) return error("no such menu item");
    if (!seen.insert(handle).second) return error("menu item given twice");
    if (gtk_widget_get_parent(entry->widget.get()) != nullptr) {
      return error("menu item is in another menu");
    }
  }
  auto menu = Owned<GtkWidget>::adopt_sink(gtk_menu_new());
  if (menu.get() == nullptr) return error("menu could not be made");
  for (MenuItemId handle : entries) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), state_->find_item(handle)->widget.get());
  }
  gtk_widget_show(menu.get());
  const MenuId id = state_->next_handle++;
  state_->menus.emplace(id, std::move(menu));
  return id;
}

Result Tray::build_tray(TrayOptions options, AppHandle app) {
  if (state_->indicator.get() != nullptr) return error("the tray is built already");
  auto menu = state_->menus.find(options.menu.handle());
  if (menu == state_->menus.end()) return error("no such menu");
  auto png = encode_png(options.icon);
  if (!png) return error("tray icon: " + png.error());
  auto file = write_icon_file(state_->indicator_id, *png);
  if (!file) return std::unexpected(file.error());

  state_->on_menu_event = std::move(options.on_menu_event);
  state_->backend = app.backend();
  state_->without_backend = app.backend() == nullptr;

  // The picture goes in as an absolute file before the status turns active, so that a host that
  // reads the item on registration finds it at once. No icon theme path: with no watcher on the
  // bus the library's fallback icon reads past the end of the search path it builds from one.
  auto indicator = Owned<AppIndicator>::adopt(
      app_indicator_new(state_->indicator_id.c_str(), file->path().c_str(),
                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (indicator.get() == nullptr) return error("tray icon could not be made");
  // No text beside the icon. The library reads an empty title as none and then sends the
  // application's name, which is the program's name unless one was set: an empty one it is.
  app_indicator_set_title(indicator.get(), "");
  if (g_get_application_name() == g_get_prgname()) g_set_application_name("");
  app_indicator_set_menu(indicator.get(), GTK_MENU(menu->second.get()));
  app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  state_->indicator = std::move(indicator);
  state_->icon_file = std::move(*file);
  ensure_tray_registration(state_->indicator_id);
  return {};
}

void Tray::remove_files() {
  if (state_->icon_file) remove_icon_file(*state_->icon_file);
}

Expected<Image> Tray::image_from_png(std::span<const std::uint8_t> png) {
  return decode_png(png);
}

}  // namespace tuvir::shell::gtk
