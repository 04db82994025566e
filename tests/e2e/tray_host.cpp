// A tray host for the tests, as a desktop panel is one: it owns the StatusNotifierWatcher on the
// session bus, registers itself as a host, takes the registration of items, reads an item's
// properties and its menu (com.canonical.dbusmenu) and clicks its entries.
//
// Standard output, one JSON object a line:
//   {"event":"ready"}                  the watcher's name is ours; items may register now
//   {"event":"item", ...properties}    an item registered (Id, Status, Title, IconName,
//   IconThemePath,
//                                      IconPixmap sizes, ItemIsMenu, Menu, and the icon file that
//                                      IconName and IconThemePath lead to with its PNG size)
//   {"event":"layout","revision":N,"items":[{"id":N,"type":"standard"|"separator","label":"…",
//     "enabled":B,"visible":B,"shortcut":[...]}, ...]}   the menu in order, labels as sent; read
//                                      on registration, or at the menu's first signal when the
//                                      menu was not on the bus yet
//   {"event":"layout-updated"}         the item signalled LayoutUpdated or ItemsPropertiesUpdated
//   {"event":"clicked","id":N,"label":"…"}
//   {"event":"activate",...}           see `activate` below
//   {"event":"item-gone","service":"…"}
//   {"event":"error","command":"…","message":"…"}
// Standard input, one command a line:
//   layout                read and print the layout again
//   click <label>         Event(id, "clicked", int32 0, timestamp) for the enabled item with
//                         exactly that label (a panel offers no click on a greyed item)
//   force-click <label>   the same, also for a greyed item
//   activate              a left click: ItemIsMenu true opens the menu; otherwise Activate(0, 0),
//                         and the menu opens when the item has no Activate to offer
//   quit                  end with status 0 (so does the end of input)

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The watcher's D-Bus interface, served at /StatusNotifierWatcher; main registers interfaces[0],
// which is this interface.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Each synchronous call to an item waits at most 10 s, and the main loop is blocked while it
// waits.
constexpr int kCallTimeoutMs = 10000;

// One registered item; its name watch and its menu-signal subscriptions are released when its bus
// name vanishes.
struct Item {
  // For example ":1.42/StatusNotifierItem" for an item that registered without a path.
  std::string service;  // as registered: bus name + object path
  std::string bus_name;
  std::string path;
  // Empty when the item has no string Menu property; its menu signals are then not subscribed.
  std::string menu_path;
  bool item_is_menu = false;
  guint watch = 0;
  std::vector<guint> subscriptions;
};

struct Host {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  // Items in registration order; every command acts on the last one.
  std::vector<Item> items;
  // Every host that registered, including this process's own; entries are only added.
  std::vector<std::string> hosts;
  GDataInputStream* input = nullptr;
  // The item registered before its menu was on the bus: the layout is read at the menu's first
  // signal, as a panel does.
  bool layout_pending = false;
};

// The one global state; every callback that touches it is dispatched on the main loop's thread.
Host host;

void emit(const json& line) {
  // The replace handler turns invalid UTF-8 in an item's strings into U+FFFD instead of throwing;
  // each line is flushed so the reader sees it at once.
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

void report_error(const std::string& command, const std::string& message) {
  emit({{"event", "error"}, {"command", command}, {"message", message}});
}

Item* current_item() {
  // The newest item is the one commands act on; with no items, each command reports "no item
  // registered".
  return host.items.empty() ? nullptr : &host.items.back();
}

// The width and height from a PNG file's header, or nothing when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  // A missing file, or one shorter than 24 bytes, gives nothing.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // After the 8-byte signature come the first chunk's 4-byte length and 4-byte type, which must be
  // IHDR; its data starts with the width and then the height.
  if (std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  // Reads four bytes big-endian: bytes 00 00 01 00 give 256.
  auto be32 = [&](int at) {
    return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
           std::uint32_t{head[at + 2]} << 8 | std::uint32_t{head[at + 3]};
  };
  // The width sits at offset 16 and the height at offset 20.
  return std::pair{be32(16), be32(20)};
}

// Strings, object paths, booleans, int32 and uint32 map to their JSON types, and a null value (an
// absent property) to null; any other type, such as an array or a byte, becomes its GVariant text
// form without type annotations.
json variant_to_json(GVariant* value) {
  if (value == nullptr) return nullptr;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return bool(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  g_autofree gchar* text = g_variant_print(value, FALSE);
  return text;
}

// ---- the menu

json menu_entry(GVariant* node) {
  // Converts one dbusmenu node (id, properties, children) to JSON. It starts from the values that
  // apply when a property is absent, lets the node's properties overwrite them, and recurses into
  // the children.
  gint32 id = 0;
  g_autoptr(GVariant) props = nullptr;
  g_autoptr(GVariant) children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  json entry = {{"id", id},        {"type", "standard"}, {"label", ""},
                {"enabled", true}, {"visible", true},    {"shortcut", json::array()}};
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, props);
  // g_variant_iter_loop frees the previous key and value at each step, so neither is kept past the
  // loop.
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    const std::string name = key;
    if (name == "shortcut") {
      json shortcut = json::array();
      // A shortcut of any other type is printed as an empty list.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE("aas"))) {
        GVariantIter keys;
        g_variant_iter_init(&keys, value);
        GVariant* combo = nullptr;
        while ((combo = g_variant_iter_next_value(&keys)) != nullptr) {
          json one = json::array();
          GVariantIter parts;
          g_variant_iter_init(&parts, combo);
          const gchar* part = nullptr;
          while (g_variant_iter_next(&parts, "&s", &part)) one.push_back(part);
          shortcut.push_back(one);
          g_variant_unref(combo);
        }
      }
      entry["shortcut"] = shortcut;
    } else {
      // Every other property, including "type", "enabled" and "visible", overwrites the default of
      // the same name.
      entry[name] = variant_to_json(value);
    }
  }
  json nested = json::array();
  GVariantIter kids;
  g_variant_iter_init(&kids, children);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&kids)) != nullptr) {
    // Each child is boxed in a variant (the av), so it is unwrapped before recursing.
    g_autoptr(GVariant) inner = g_variant_get_variant(child);
    nested.push_back(menu_entry(inner));
    g_variant_unref(child);
  }
  // Entries without children get no "children" key at all.
  if (!nested.empty()) entry["children"] = nested;
  return entry;
}

// On failure, returns nothing and leaves the D-Bus error message in failure.
std::optional<json> read_layout(const Item& item, std::string& failure) {
  g_autoptr(GError) err = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      host.bus, item.bus_name.c_str(), item.menu_path.c_str(), kMenuInterface, "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (reply == nullptr) {
    failure = err->message;
    return std::nullopt;
  }
  guint32 revision = 0;
  g_autoptr(GVariant) root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  json root_entry = menu_entry(root);
  // The root node only holds the menu: its children are the top-level entries, and a menu with
  // none gives an empty list.
  json items = root_entry.contains("children") ? root_entry["children"] : json::array();
  return json{{"event", "layout"}, {"revision", revision}, {"items", items}};
}

void print_layout(const std::string& command) {
  Item* item = current_item();
  if (item == nullptr) return report_error(command, "no item registered");
  std::string failure;
  if (auto layout = read_layout(*item, failure)) {
    emit(*layout);
  } else {
    report_error(command, "GetLayout failed: " + failure);
  }
}

// What a panel does before it shows the menu: tell the item, then read the layout.
void open_menu(const Item& item) {
  // The reply and any error of AboutToShow are ignored; the layout is printed either way.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      host.bus, item.bus_name.c_str(), item.menu_path.c_str(), kMenuInterface, "AboutToShow",
      g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // The layout is printed under the command name "activate", the only command that opens the menu.
  print_layout("activate");
}

void click(const std::string& label, bool even_greyed) {
  const char* command = even_greyed ? "force-click" : "click";
  Item* item = current_item();
  if (item == nullptr) return report_error(command, "no item registered");
  std::string failure;
  // The layout is read fresh for each click, so labels are matched against the menu as it is now.
  auto layout = read_layout(*item, failure);
  if (!layout) return report_error(command, "GetLayout failed: " + failure);
  std::vector<json> matches;
  // Only top-level entries are searched, so an entry inside a submenu cannot be clicked.
  for (const json& entry : (*layout)["items"]) {
    if (entry["type"] != "separator" && entry["label"] == label) matches.push_back(entry);
  }
  // A label must match exactly one entry: with two entries labelled "Open", `click Open` is an
  // error and no Event is sent.
  if (matches.size() != 1) {
    return report_error(
        command, matches.empty() ? "no item labelled " + label : "several items labelled " + label);
  }
  const json& entry = matches.front();
  // A greyed entry is refused unless the command is force-click.
  if (!even_greyed && !entry["enabled"].get<bool>()) {
    return report_error(command, "item is disabled: " + label);
  }
  // The real time in microseconds divided by 1000 gives milliseconds, and the cast keeps only its
  // low 32 bits.
  const auto timestamp = static_cast<guint32>(g_get_real_time() / 1000);
  g_autoptr(GError) err = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      host.bus, item->bus_name.c_str(), item->menu_path.c_str(), kMenuInterface, "Event",
      g_variant_new("(isvu)", entry["id"].get<gint32>(), "clicked", g_variant_new_int32(0),
                    timestamp),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (reply == nullptr) return report_error(command, std::string("Event failed: ") + err->message);
  // "clicked" is printed only after the item has answered the Event call.
  emit({{"event", "clicked"}, {"id", entry["id"]}, {"label", label}});
}

void activate() {
  Item* item = current_item();
  if (item == nullptr) return report_error("activate", "no item registered");
  // An item that is only a menu gets no Activate call; its menu opens directly.
  if (item->item_is_menu) {
    emit({{"event", "activate"}, {"item_is_menu", true}, {"menu_opened", true}});
    return open_menu(*item);
  }
  g_autoptr(GError) err = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      host.bus, item->bus_name.c_str(), item->path.c_str(), kItemInterface, "Activate",
      g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (reply != nullptr) {
    emit({{"event", "activate"},
          {"item_is_menu", false},
          {"activated", true},
          {"menu_opened", false}});
    return;
  }
  // The remote D-Bus error name, such as org.freedesktop.DBus.Error.UnknownMethod for an item with
  // no Activate, is preferred to the message. The menu opens after any failed Activate, not only
  // that one.
  g_autofree gchar* remote = g_dbus_error_get_remote_error(err);
  emit({{"event", "activate"},
        {"item_is_menu", false},
        {"activated", false},
        {"error", remote != nullptr ? remote : err->message},
        {"menu_opened", true}});
  open_menu(*item);
}

// ---- items

void on_menu_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant*, gpointer) {
  // Any subscribed menu signal prints this line; the layout is read again only while the first
  // read at registration is still pending.
  emit({{"event", "layout-updated"}});
  if (!host.layout_pending) return;
  Item* item = current_item();
  std::string failure;
  if (item == nullptr) return;
  // When this read fails too, the flag stays set and the next signal tries again.
  if (auto layout = read_layout(*item, failure)) {
    host.layout_pending = false;
    emit(*layout);
  }
}

// Signals go out with no destination, so every listener on the bus can receive them.
void emit_watcher_signal(const char* name, GVariant* args) {
  g_dbus_connection_emit_signal(host.bus, nullptr, "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", name, args, nullptr);
}

// Called when an item's bus name loses its owner; every item with that name is removed, since one
// process may have registered several paths.
void on_item_vanished(GDBusConnection*, const gchar* name, gpointer) {
  for (auto it = host.items.begin(); it != host.items.end();) {
    if (it->bus_name != name) {
      ++it;
      continue;
    }
    // The item's subscriptions and name watch are released before it is erased, so no later
    // callback is tied to it.
    for (guint id : it->subscriptions) g_dbus_connection_signal_unsubscribe(host.bus, id);
    g_bus_unwatch_name(it->watch);
    emit_watcher_signal("StatusNotifierItemUnregistered",
                        g_variant_new("(s)", it->service.c_str()));
    emit({{"event", "item-gone"}, {"service", it->service}});
    // erase returns the next element, so the loop goes on without skipping one.
    it = host.items.erase(it);
  }
}

// Reads the item's properties once, at registration, and prints them as one "item" line; then it
// subscribes to the menu's signals and prints the layout.
void read_item(Item& item) {
  g_autoptr(GError) err = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      host.bus, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
      "GetAll", g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  // When GetAll fails, the item stays registered with no menu path and item_is_menu false.
  if (reply == nullptr) return report_error("register", std::string("GetAll: ") + err->message);
  g_autoptr(GVariant) props = g_variant_get_child_value(reply, 0);

  json line = {{"event", "item"}, {"service", item.service}};
  for (const char* name :
       {"Id", "Status", "Title", "IconName", "IconThemePath", "ItemIsMenu", "Menu"}) {
    // Absent properties come out as null.
    g_autoptr(GVariant) value = g_variant_lookup_value(props, name, nullptr);
    line[name] = variant_to_json(value);
  }
  g_autoptr(GVariant) pixmaps =
      g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  if (pixmaps == nullptr) {
    line["IconPixmap"] = nullptr;
  } else {
    json sizes = json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, pixmaps);
    gint32 w = 0;
    gint32 h = 0;
    GVariant* data = nullptr;
    while (g_variant_iter_loop(&iter, "(ii@ay)", &w, &h, &data)) sizes.push_back({w, h});
    line["IconPixmap"] = sizes;
  }
  // ItemIsMenu counts only as a true boolean; absent or of another type, it means false.
  item.item_is_menu = line["ItemIsMenu"].is_boolean() && line["ItemIsMenu"].get<bool>();
  item.menu_path = line["Menu"].is_string() ? line["Menu"].get<std::string>() : "";

  // Where a panel finds the picture: a path as the name, or the name in the item's own folder.
  std::string file;
  if (line["IconName"].is_string()) {
    const std::string name = line["IconName"];
    // A name starting with / is the file itself; otherwise IconName "tray" with IconThemePath
    // "/tmp/icons" leads to /tmp/icons/tray.png. With neither, no file is named.
    if (!name.empty() && name.front() == '/') {
      file = name;
    } else if (line["IconThemePath"].is_string() &&
               !line["IconThemePath"].get<std::string>().empty()) {
      file = line["IconThemePath"].get<std::string>() + "/" + name + ".png";
    }
  }
  line["icon_file"] = file.empty() ? json(nullptr) : json(file);
  // icon_width and icon_height appear only when the file can be read as a PNG.
  if (auto size = file.empty() ? std::nullopt : png_size(file)) {
    line["icon_width"] = size->first;
    line["icon_height"] = size->second;
  }
  emit(line);

  if (!item.menu_path.empty()) {
    // Both subscriptions filter on the item's bus name and menu path, and both go to
    // on_menu_signal.
    for (const char* signal : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
      item.subscriptions.push_back(g_dbus_connection_signal_subscribe(
          host.bus, item.bus_name.c_str(), kMenuInterface, signal, item.menu_path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_menu_signal, nullptr, nullptr));
    }
    std::string failure;
    // The subscriptions come before this first read, so a menu that reaches the bus later still
    // has its layout read at its first signal.
    if (auto layout = read_layout(item, failure)) {
      emit(*layout);
    } else {
      host.layout_pending = true;
      report_error("register", "GetLayout failed: " + failure);
    }
  }
}

// ---- the watcher

void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer) {
  const gchar* arg = nullptr;
  // Both methods take one string; (&s) borrows it from params, so it is copied into service at
  // once.
  g_variant_get(params, "(&s)", &arg);
  const std::string service = arg;
  if (std::string(method) == "RegisterStatusNotifierHost") {
    // A host is recorded and announced without any further check.
    host.hosts.push_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    emit_watcher_signal("StatusNotifierHostRegistered", nullptr);
    return;
  }
  // An item names either its bus name or its object path (then the bus name is the sender's).
  Item item;
  // A sender ":1.7" registering "/org/app/Item" gives service ":1.7/org/app/Item"; registering
  // "org.app.Tray" gives "org.app.Tray/StatusNotifierItem".
  if (!service.empty() && service.front() == '/') {
    item.bus_name = sender;
    item.path = service;
  } else {
    // An empty argument falls back to the sender, with the default path.
    item.bus_name = service.empty() ? sender : service;
    item.path = "/StatusNotifierItem";
  }
  item.service = item.bus_name + item.path;
  // The call is answered before read_item runs, so the item has its reply before the host makes
  // its synchronous calls to it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  emit_watcher_signal("StatusNotifierItemRegistered", g_variant_new("(s)", item.service.c_str()));
  // The watch reports only vanishing; its id is kept so the watch can be removed along with the
  // item.
  item.watch =
      g_bus_watch_name_on_connection(host.bus, item.bus_name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     nullptr, on_item_vanished, nullptr, nullptr);
  // Registering the same service again adds a second entry, and commands act on the newer one.
  host.items.push_back(std::move(item));
  // push_back may move earlier items, so only this reference into the vector is used, and only
  // during the call.
  read_item(host.items.back());
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError** err, gpointer) {
  const std::string property = name;
  if (property == "RegisteredStatusNotifierItems") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const Item& item : host.items) g_variant_builder_add(&list, "s", item.service.c_str());
    return g_variant_builder_end(&list);
  }
  // Both answers are fixed: a host is always reported as registered, and the protocol version is
  // 0.
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // Any other property name gets an UnknownProperty error.
  g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// ---- commands

void read_next_command();

// Handles one stdin line and then queues the read of the next, so commands run one at a time on
// the main loop, between bus events.
void on_command(GObject*, GAsyncResult* result, gpointer) {
  gsize length = 0;
  g_autoptr(GError) err = nullptr;
  g_autofree gchar* line =
      g_data_input_stream_read_line_finish_utf8(host.input, result, &length, &err);
  if (line == nullptr) {  // end of input, or unreadable input
    g_main_loop_quit(host.loop);
    return;
  }
  // Trailing CR and spaces are trimmed, so CRLF input and "click Quit " match the label "Quit";
  // leading spaces are kept, since labels are compared exactly.
  std::string text(line, length);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text == "quit") {
    g_main_loop_quit(host.loop);
    return;
  }
  if (text == "layout") {
    print_layout("layout");
  } else if (text.rfind("click ", 0) == 0) {
    click(text.substr(6), false);
  } else if (text.rfind("force-click ", 0) == 0) {
    click(text.substr(12), true);
  } else if (text == "activate") {
    activate();
  } else if (!text.empty()) {
    report_error(text, "unknown command");
  }
  read_next_command();
}

void read_next_command() {
  g_data_input_stream_read_line_async(host.input, G_PRIORITY_DEFAULT, nullptr, on_command, nullptr);
}

// Commands are read only once the watcher name is owned, so none runs before "ready" is printed.
void on_watcher_name(GDBusConnection*, const gchar*, gpointer) {
  emit({{"event", "ready"}});
  read_next_command();
}

// Reached when another process holds the name or the name is lost; the loop then ends, and main
// returns 0.
void on_watcher_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  report_error("start", std::string("cannot own ") + name);
  g_main_loop_quit(host.loop);
}

}  // namespace

int main() {
  g_autoptr(GError) err = nullptr;
  // g_autoptr keeps the connection referenced until main returns; host.bus only borrows it.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  host.bus = bus;
  if (bus == nullptr) {
    report_error("start", std::string("no session bus: ") + err->message);
    return 1;
  }
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  host.loop = loop;
  // FALSE keeps the stream from closing descriptor 0 when it is freed.
  g_autoptr(GInputStream) stdin_stream = g_unix_input_stream_new(STDIN_FILENO, FALSE);
  g_autoptr(GDataInputStream) input = g_data_input_stream_new(stdin_stream);
  host.input = input;

  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kWatcherXml, &err);
  // Only method calls and property reads are served; no property can be set.
  static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
  if (g_dbus_connection_register_object(host.bus, "/StatusNotifierWatcher", node->interfaces[0],
                                        &vtable, nullptr, nullptr, &err) == 0) {
    report_error("start", err->message);
    return 1;
  }
  // As a panel does: the host's own name, known to the watcher.
  const std::string host_name = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
  // The host name is requested without callbacks, so whether it was obtained is not checked.
  g_bus_own_name_on_connection(host.bus, host_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               nullptr, nullptr, nullptr);
  host.hosts.push_back(host_name);
  emit_watcher_signal("StatusNotifierHostRegistered", nullptr);
  // With DO_NOT_QUEUE, when another watcher owns the name, on_watcher_name_lost runs at once
  // instead of the request waiting in line.
  g_bus_own_name_on_connection(host.bus, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_watcher_name,
                               on_watcher_name_lost, nullptr, nullptr);
  // Runs until "quit", the end of input or the loss of the watcher name.
  g_main_loop_run(loop);
  return 0;
}
