#pragma once

#include <cstdint>
#include <span>

namespace tuvir::context {

// The application icon, icons/32x32.png, byte for byte.
extern const std::span<const std::uint8_t> APP_ICON_PNG;

// APP_ICON_PNG decoded at build time: 32 x 32 straight RGBA, rows top to bottom, 4,096 bytes.
extern const std::span<const std::uint8_t> DEFAULT_WINDOW_ICON;
inline constexpr std::uint32_t kDefaultWindowIconSize = 32;

}  // namespace tuvir::context
