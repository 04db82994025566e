#pragma once

#include <functional>
#include <optional>
#include <variant>

namespace tuvir::shell {

class AppHandle;

// The event loop is running; the setup step has run.
struct ReadyEvent {};

// The application is about to exit. Without a code the shell raised it because the last window
// closed; with a code it was asked for (AppHandle::exit).
class ExitRequestedEvent {
 public:
  ExitRequestedEvent(std::optional<int> code, bool* prevented)
      : code_(code), prevented_(prevented) {}
  [[nodiscard]] std::optional<int> code() const { return code_; }
  // The exit does not happen and the event loop goes on.
  void prevent_exit() const { *prevented_ = true; }

 private:
  std::optional<int> code_;
  bool* prevented_;
};

// The event loop has ended; the process exits after the handler returns.
struct ExitEvent {};

// The user activated the running application again.
struct ReopenEvent {
  bool has_visible_windows = false;
};

// The screen changed under the windows: its size (a new resolution), or its monitors (one added,
// removed or resized, another made primary). Several changes at once come as one event.
struct ScreenChangedEvent {};

using RunEvent =
    std::variant<ReadyEvent, ExitRequestedEvent, ExitEvent, ReopenEvent, ScreenChangedEvent>;

using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

}  // namespace tuvir::shell
