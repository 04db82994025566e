#include "app/stickers.hpp"

namespace tuvir::app {

bool is_sticker_label(std::string_view label) {
  return label.size() >= 7 && label.starts_with("sticky-");
}

std::vector<std::pair<std::string, shell::Window>> find_sticky_windows(
    std::vector<shell::Window> windows) {
  std::vector<std::pair<std::string, shell::Window>> stickers;
  for (auto& window : windows) {
    if (is_sticker_label(window.label())) stickers.emplace_back(window.label(), std::move(window));
  }
  return stickers;
}

void close_all_stickers(const shell::AppHandle& app) {
  for (const auto& [label, window] : find_sticky_windows(app.windows())) (void)window.close();
}

void show_sticky(const shell::AppHandle& /*app*/, const StickyRequest& /*request*/) {
  // The sticker window and its page come with the sticker work; until then nothing is shown.
}

}  // namespace tuvir::app
