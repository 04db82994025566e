#pragma once

// Stickers: small always-on-top notice windows in the lower right corner, labelled
// "sticky-" + the creation time, at most three open at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Vertical positions handed out in turn.
inline constexpr std::uint32_t STICKY_SLOTS = 5;
// Stickers left open (the newest) when another one opens.
inline constexpr std::size_t STICKY_KEEP = 2;
// The page closes itself after 12 s; this catches one that did not.
inline constexpr std::chrono::seconds STICKY_LIFETIME{13};

// A window is a sticker when its label is at least 7 bytes long and begins with "sticky-".
[[nodiscard]] bool is_sticker_label(std::string_view label);

// The stickers among `windows`, as (label, window) pairs.
[[nodiscard]] std::vector<std::pair<std::string, shell::Window>> find_sticky_windows(
    std::vector<shell::Window> windows);

// Closes every open sticker; each failure is ignored.
void close_all_stickers(const shell::AppHandle& app);

// "sticky-" + nanoseconds since the Unix epoch in lower-case hex; "sticky-0" before 1970.
// Labels of one era have equally many digits, so they sort in the order they were made.
[[nodiscard]] std::string sticker_label(std::chrono::system_clock::time_point now);

// Characters of a sticker's text that go into its page: the page shows two lines, and a text of
// any length would make a page address of any length.
inline constexpr std::size_t STICKY_TEXT_MAX = 1000;

// "sticky.html?type={kind}&text={text}[&target={target}]": the kind as given, text (its first
// STICKY_TEXT_MAX characters) and target with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
[[nodiscard]] std::string sticker_page_url(const StickyRequest& request);

// Top-left of a sticker in `slot`: 24 points from the right edge of the primary screen and
// 44 + 118 * slot above its bottom; (900, 60) without a monitor or when the query failed.
[[nodiscard]] shell::LogicalPosition sticker_position(
    const shell::Expected<std::optional<shell::Monitor>>& monitor, std::uint32_t slot);

[[nodiscard]] shell::WindowOptions sticker_window_options(std::string label, std::string page_url,
                                                          shell::LogicalPosition position);

// Opens a sticker for `request`. Reports nothing to the caller; callable from any thread.
void show_sticky(const shell::AppHandle& app, const StickyRequest& request);

// Moves every open sticker to its slot's place on the primary monitor as it is now (after a
// change of the screen). Callable from any thread.
void place_stickers(const shell::AppHandle& app);

// Closes the sticker `label` after STICKY_LIFETIME if it is still open.
void close_sticky_later(const shell::AppHandle& app, std::string label);

namespace testing {
void set_sticky_counter(std::uint32_t value);
[[nodiscard]] std::uint32_t sticky_counter();
}  // namespace testing

}  // namespace tuvir::app
