#pragma once

#include <cstdint>

namespace tuvir::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// A monitor as the desktop reports it: physical pixels and the scale factor that turns them into
// logical points. `x` and `y` are its top-left corner on the desktop, which need not be (0, 0)
// when there are several.
struct Monitor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

}  // namespace tuvir::shell
