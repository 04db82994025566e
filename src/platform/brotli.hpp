#pragma once

// Decoding of Brotli streams (RFC 7932).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tuvir::platform {

// Decodes `stream`, which must be exactly one complete Brotli stream. nullopt for corrupt data, a
// stream that ends early, or bytes left over after its end.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(
    std::span<const std::uint8_t> stream);

}  // namespace tuvir::platform
