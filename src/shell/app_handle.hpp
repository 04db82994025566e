#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"

namespace tuvir::shell {

// The running application, as every callback receives it. A shared reference: cheap to copy,
// may be copied into tasks and used from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;
  // Every open web-view window, in no particular order.
  [[nodiscard]] std::vector<Window> windows() const;
  // The new window is shown (unless the options say otherwise); fails if the label is taken.
  [[nodiscard]] Expected<Window> build_window(WindowOptions options) const;
  // Readies the next window with remote content ahead of its build (see Backend).
  void prepare_remote_window() const;
  [[nodiscard]] Expected<std::optional<Monitor>> primary_monitor() const;

  [[nodiscard]] Expected<MenuItem> make_menu_item(std::string id, std::string label,
                                                  bool enabled) const;
  [[nodiscard]] Expected<MenuItem> make_separator() const;
  [[nodiscard]] Expected<Menu> make_menu(const std::vector<MenuItem>& entries) const;
  [[nodiscard]] Expected<Image> image_from_png(std::span<const std::uint8_t> png) const;
  Result build_tray(TrayOptions options) const;

  Result exit(int code) const;
  [[noreturn]] void cleanup_and_exit(int status) const;

  Result run_on_main(std::function<void()> task) const;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) const;
  void spawn(std::function<void()> task) const;

  [[nodiscard]] const std::shared_ptr<Backend>& backend() const { return backend_; }

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace tuvir::shell
