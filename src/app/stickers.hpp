#pragma once

// Stickers: small always-on-top notice windows in the lower right corner, labelled
// "sticky-" + the creation time.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"

namespace tuvir::app {

struct StickyRequest {
  std::string kind;
  std::string text;
  std::optional<std::string> target;
};

// A window is a sticker when its label is at least 7 bytes long and begins with "sticky-".
[[nodiscard]] bool is_sticker_label(std::string_view label);

// The stickers among `windows`, as (label, window) pairs.
[[nodiscard]] std::vector<std::pair<std::string, shell::Window>> find_sticky_windows(
    std::vector<shell::Window> windows);

// Closes every open sticker; each failure is ignored.
void close_all_stickers(const shell::AppHandle& app);

// Opens a sticker for `request`. Reports nothing to the caller.
void show_sticky(const shell::AppHandle& app, const StickyRequest& request);

}  // namespace tuvir::app
