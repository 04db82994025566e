#include "shell/gtk/accessibility.hpp"

#include <gio/gio.h>

#include <cstdlib>

#include "platform/process.hpp"

namespace tuvir::shell::gtk {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";

bool name_has_owner(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

AccessibilityState read_state() {
  AccessibilityState state;
  const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
  state.address_given = address != nullptr && *address != '\0';
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr || !name_has_owner(bus, kBusName)) return state;
  state.bus_running = true;
  state.enabled = true;  // unless the bus says otherwise
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kBusName, "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.a11y.Status"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (reply == nullptr) return state;
  g_autoptr(GVariant) properties = g_variant_get_child_value(reply, 0);
  gboolean enabled = FALSE;
  gboolean screen_reader = FALSE;
  g_variant_lookup(properties, "IsEnabled", "b", &enabled);
  g_variant_lookup(properties, "ScreenReaderEnabled", "b", &screen_reader);
  state.enabled = enabled != FALSE;
  state.screen_reader = screen_reader != FALSE;
  return state;
}

}  // namespace

AccessibilityBridge choose_accessibility_bridge(const AccessibilityState& state) {
  if (state.address_given) return AccessibilityBridge::On;
  if (!state.bus_running) return AccessibilityBridge::OffWithoutBus;
  return state.enabled || state.screen_reader ? AccessibilityBridge::On : AccessibilityBridge::Off;
}

void load_accessibility_bridge_only_when_used() {
  const AccessibilityBridge bridge = choose_accessibility_bridge(read_state());
  if (bridge == AccessibilityBridge::On) return;
  // GTK's bridge (at-spi2-atk) stays unloaded. Neither variable reaches the programs the
  // application opens for the user (the browser keeps its own accessibility).
  platform::set_for_own_processes("NO_AT_BRIDGE", "1");
  if (bridge == AccessibilityBridge::OffWithoutBus) {
    // WebKit asks the session bus for the accessibility bus's address, which starts it, unless
    // this variable names one. An address where nothing listens leaves each web process without
    // an accessibility connection (it says so once on stderr) and the session without the bus.
    platform::set_for_own_processes("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null");
  }
}

}  // namespace tuvir::shell::gtk
