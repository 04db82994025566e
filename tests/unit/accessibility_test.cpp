/*
 * Checks, as a table, how choose_accessibility_bridge turns the session's accessibility state into
 * a bridge choice. With no bus and no address given, the bridge is off for want of a bus, whatever
 * the flags say. With a bus, it is on only when the enabled or screen reader flag is set. A given
 * address turns it on, whether or not a bus was seen.
 */
#include "shell/gtk/accessibility.hpp"

#include <gtest/gtest.h>

namespace tuvir::shell::gtk {
namespace {

TEST(AccessibilityBridge, StaysOnOnlyWhenTheSessionSaysSomethingListens) {
  struct Case {
    const char* what;
    AccessibilityState state;
    AccessibilityBridge bridge;
  };
  const Case cases[] = {
      {"no bus", {}, AccessibilityBridge::OffWithoutBus},
      {"bus, nothing enabled", {.bus_running = true}, AccessibilityBridge::Off},
      {"bus, enabled", {.bus_running = true, .enabled = true}, AccessibilityBridge::On},
      {"bus, screen reader", {.bus_running = true, .screen_reader = true}, AccessibilityBridge::On},
      {"bus, both",
       {.bus_running = true, .enabled = true, .screen_reader = true},
       AccessibilityBridge::On},
      {"an address given, no bus seen", {.address_given = true}, AccessibilityBridge::On},
      {"an address given, bus idle",
       {.address_given = true, .bus_running = true},
       AccessibilityBridge::On},
      // A status that reads enabled without a bus owner cannot come from the session; the
      // missing bus decides.
      {"no bus, stale flags",
       {.enabled = true, .screen_reader = true},
       AccessibilityBridge::OffWithoutBus},
  };
  // Each row's label is streamed into the failure message, so a broken row names itself, and
  // EXPECT_EQ lets the loop go on to check every later row.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_accessibility_bridge(c.state), c.bridge) << c.what;
  }
}

}  // namespace
}  // namespace tuvir::shell::gtk
