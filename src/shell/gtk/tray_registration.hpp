#pragma once

#include <string>

namespace tuvir::shell::gtk {

// The indicator library can miss its registration with a StatusNotifierWatcher that is already
// there when the item starts (it then waits for a watcher that never changes). A few seconds
// after start this checks the watcher's list and, if our item is not on it, registers it the way
// the library would: from the same session connection, naming the item's object path.
void ensure_tray_registration(const std::string& indicator_id);

}  // namespace tuvir::shell::gtk
