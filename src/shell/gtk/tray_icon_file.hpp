#pragma once

// The tray library takes its picture as a file: the icon is written into a folder of our own,
// readable by the user's panel only.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace tuvir::shell::gtk {

struct IconFile {
  std::filesystem::path folder;
  std::string name;        // the file is `name` + ".png" in `folder`
  bool temporary = false;  // a temp folder of this run's own, to remove at exit

  [[nodiscard]] std::filesystem::path path() const { return folder / (name + ".png"); }
};

// Removes the file and its folder when the folder is a temporary one; a folder under
// $XDG_RUNTIME_DIR stays for the next run.
void remove_icon_file(const IconFile& file);

// Writes `png` as `<folder>/<name>.png`, replacing any older file atomically. The folder is
// $XDG_RUNTIME_DIR/<name> (mode 0700), or a fresh private temp folder when that variable is unset
// or unusable.
[[nodiscard]] Expected<IconFile> write_icon_file(std::string_view name,
                                                 std::span<const std::uint8_t> png);

}  // namespace tuvir::shell::gtk
