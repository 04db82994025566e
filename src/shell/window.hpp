#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/url/url.hpp"
#include "shell/geometry.hpp"
#include "shell/result.hpp"

namespace tuvir::shell {

class Backend;

// A remote page: an absolute URL as the URL parser serialises it.
struct RemotePage {
  std::string url;
};

// A page of the page store, as a URL relative to the local page origin ("index.html",
// "pomodoro.html?m=25").
struct LocalPage {
  std::string relative_url;
};

using WindowContent = std::variant<RemotePage, LocalPage>;

// Called before each navigation of the window's web view that is not a download (the first load,
// link clicks, script navigations and the loads of embedded frames). false cancels it, and
// nothing is opened anywhere else. A target that the URL parser does not read is cancelled
// without asking the filter.
using NavigationFilter = std::function<bool(const platform::Url& target)>;

// What the window is to the desktop: its taskbar, window switcher and stacking follow from it.
enum class WindowRole {
  Normal,
  Utility,       // a small tool window beside the user's work
  Notification,  // a passing message
};

// An opaque colour, 8 bits a channel.
struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct WindowOptions {
  std::string label;
  WindowContent content;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = false;                      // centred on the screen
  std::optional<LogicalPosition> position;  // top-left; neither: the desktop places it
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool focus = true;  // the window and its web view take the focus when built
  bool shadow = true;
  bool visible = true;
  WindowRole role = WindowRole::Normal;
  bool skip_taskbar = false;    // left out of the taskbar, the pager and the window switcher
  bool accepts_focus = true;    // false: never takes the keyboard focus; clicks still reach it
  bool all_workspaces = false;  // shown on every workspace
  // What shows before the page's first paint; none: the toolkit's default.
  std::optional<Colour> background;
  NavigationFilter navigation_filter;  // empty: every navigation proceeds
};

class WindowEvent {
 public:
  enum class Kind {
    CloseRequested,  // asked to close it: the close button, the desktop's close command, or its
                     // page
    Destroyed,
    Focused,
    Unfocused,
  };

  explicit WindowEvent(Kind kind, bool* close_prevented = nullptr)
      : kind_(kind), close_prevented_(close_prevented) {}

  [[nodiscard]] Kind kind() const { return kind_; }

  // For CloseRequested: the window stays open.
  void prevent_close() const {
    if (close_prevented_ != nullptr) *close_prevented_ = true;
  }

 private:
  Kind kind_;
  bool* close_prevented_;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

using WindowId = std::uint64_t;

// A handle to one open window and its web view. Cheap to copy and usable from any thread: work
// from another thread is carried to the main loop and waited for. Once the window is closed,
// every operation fails.
class Window {
 public:
  Window(std::shared_ptr<Backend> backend, WindowId id, std::string label)
      : backend_(std::move(backend)), id_(id), label_(std::move(label)) {}

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] WindowId id() const { return id_; }

  Result show() const;
  Result hide() const;
  // Really closes it (no close-request event); complete, with the label free, when it returns.
  Result close() const;
  Result set_focus() const;
  Result unminimize() const;
  [[nodiscard]] Expected<bool> is_minimized() const;
  // Whether the last load of its page failed, so that it shows the web engine's error page in
  // the page's place. False while a load is under way, and after a load that was only cancelled
  // or refused (the page it had stays).
  [[nodiscard]] Expected<bool> load_failed() const;
  Result navigate(const platform::Url& url) const;
  // Its top-left corner, in logical points on the desktop, as WindowOptions::position.
  Result set_position(LogicalPosition position) const;
  // The handler receives this window's events from now on, on the main thread.
  Result on_window_event(WindowEventHandler handler) const;

 private:
  std::shared_ptr<Backend> backend_;
  WindowId id_;
  std::string label_;
};

}  // namespace tuvir::shell
