#pragma once

// PNG bytes to and from the shell's RGBA pixels (8 bits a channel, not premultiplied).

#include <cstdint>
#include <span>
#include <vector>

#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace tuvir::shell::gtk {

[[nodiscard]] Expected<Image> decode_png(std::span<const std::uint8_t> png);
[[nodiscard]] Expected<std::vector<std::uint8_t>> encode_png(const Image& image);

}  // namespace tuvir::shell::gtk
