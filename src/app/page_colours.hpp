#pragma once

// The background of each embedded page (dist/*.html), given to its window so that nothing light
// shows before the page's first paint. A test holds them to the pages.

#include "shell/window.hpp"

namespace tuvir::app {

inline constexpr shell::Colour LINK_ENTRY_BACKGROUND{0x0e, 0x11, 0x16};  // index.html
inline constexpr shell::Colour WIDGET_BACKGROUND{0x12, 0x15, 0x1b};      // pomodoro.html
inline constexpr shell::Colour STICKER_BACKGROUND{0x12, 0x15, 0x1b};     // sticky.html

}  // namespace tuvir::app
