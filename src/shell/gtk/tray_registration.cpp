/*
 * Works around a missed StatusNotifierWatcher registration with a chain of timed checks.
 * ensure_tray_registration builds the object path and arms a timer, and run_check asks the watcher
 * for its items. on_items stops when the item is listed or no watcher answers; otherwise it
 * registers the item and arms the next check. A heap Check carries the path and the count along,
 * and each branch that ends the chain deletes it.
 */
#include "shell/gtk/tray_registration.hpp"

#include <gio/gio.h>

#include <string>

namespace tuvir::shell::gtk {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr guint kCheckAfterMs = 1500;
constexpr int kChecks = 3;

struct Check {
  std::string object_path;
  // The item is registered at most three times, 1.5 s apart: left goes from 3 to 2 to 1 to 0 after
  // each registration, and at 0 no timer is armed.
  int left = kChecks;
};

gboolean run_check(gpointer data);

void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  // The reply is only released, so a failed registration is left to the next check.
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
}

void on_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  GDBusConnection* bus = G_DBUS_CONNECTION(source);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(bus, result, &error);
  if (reply == nullptr) {  // no watcher (yet): the library handles one that appears later
    delete check;
    return;
  }
  g_autoptr(GVariant) boxed = g_variant_get_child_value(reply, 0);
  g_autoptr(GVariant) items = g_variant_get_variant(boxed);
  const char* own_name = g_dbus_connection_get_unique_name(bus);
  bool listed = false;
  GVariantIter iter;
  const char* entry = nullptr;
  g_variant_iter_init(&iter, items);
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    // An entry counts as this process's when it contains the connection's unique name anywhere in
    // it.
    if (own_name != nullptr && std::string(entry).find(own_name) != std::string::npos)
      listed = true;
  }
  if (listed) {
    delete check;
    return;
  }
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", check->object_path.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
  if (--check->left > 0) {
    g_timeout_add(kCheckAfterMs, run_check, check);
  } else {
    delete check;
  }
}

gboolean run_check(gpointer data) {
  auto* check = static_cast<Check*>(data);
  // The library's own connection: the process-wide shared session bus.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    delete check;
    return G_SOURCE_REMOVE;
  }
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                         on_items, check);
  return G_SOURCE_REMOVE;
}

}  // namespace

void ensure_tray_registration(const std::string& indicator_id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : indicator_id) {
    // Every character other than an ASCII letter or digit becomes '_', so "tuvir-os" gives
    // /org/ayatana/NotificationItem/tuvir_os.
    path += (g_ascii_isalnum(c) != 0) ? c : '_';
  }
  g_timeout_add(kCheckAfterMs, run_check, new Check{std::move(path)});
}

}  // namespace tuvir::shell::gtk
