#pragma once

// The accessibility bridge (GTK's and WebKit's AT-SPI code) is loaded only when an assistive
// technology may be listening. Otherwise every start would bring up the session's accessibility
// bus and its registry (three processes, about 10 MB) that nobody reads.

namespace tuvir::shell::gtk {

// What the session says, read without starting anything.
struct AccessibilityState {
  bool address_given = false;  // AT_SPI_BUS_ADDRESS is set: someone points us at a bus
  bool bus_running = false;    // org.a11y.Bus has an owner on the session bus
  bool enabled = false;        // its org.a11y.Status IsEnabled (true when it cannot be read)
  bool screen_reader = false;  // its org.a11y.Status ScreenReaderEnabled
};

enum class AccessibilityBridge {
  On,             // left as GTK and WebKit set it up
  Off,            // the bus runs but nothing listens: no bridge
  OffWithoutBus,  // no bus: no bridge, and WebKit must not start one
};

[[nodiscard]] AccessibilityBridge choose_accessibility_bridge(const AccessibilityState& state);

// Reads the state from the session bus (never activating a service) and sets the environment
// that GTK and WebKit read: call before gtk_init and before any web process starts, while no
// other thread reads the environment (the single-instance listener does not).
void load_accessibility_bridge_only_when_used();

}  // namespace tuvir::shell::gtk
