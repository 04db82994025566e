/*
 * Puts the tray's PNG into a per-user folder: write_icon_file checks the name, uses a folder under
 * $XDG_RUNTIME_DIR or else a fresh temp folder, and writes the file there. The returned IconFile
 * records which kind of folder was used, and remove_icon_file deletes only the temporary kind.
 */
#include "shell/gtk/tray_icon_file.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tuvir::shell::gtk {
namespace {

// The folder under $XDG_RUNTIME_DIR, made or reused only when it is a real folder of this user.
std::optional<std::filesystem::path> runtime_folder(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(runtime) / std::string(name);
  // An existing entry passes here; the lstat below decides whether it may be used.
  if (g_mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow links, so a symlink or plain file in place of the folder, or a folder
  // owned by another user, is refused.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return std::nullopt;
  }
  // A folder left with wider rights, say 0755, is narrowed to 0700 before use.
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

Expected<std::filesystem::path> temp_folder(std::string_view name) {
  g_autoptr(GError) err = nullptr;
  const std::string tmpl = std::string(name) + "-XXXXXX";
  g_autofree gchar* made = g_dir_make_tmp(tmpl.c_str(), &err);  // mode 0700
  if (made == nullptr) return error(std::string("tray icon folder: ") + err->message);
  return std::filesystem::path(made);
}

}  // namespace

Expected<IconFile> write_icon_file(std::string_view name, std::span<const std::uint8_t> png) {
  // The name becomes a single path component, so separators and the two dot names are refused.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return error("tray icon: bad name");
  }
  std::filesystem::path folder;
  bool temporary = false;
  if (auto runtime = runtime_folder(name)) {
    folder = *runtime;
  } else {
    auto temp = temp_folder(name);
    if (!temp) return std::unexpected(temp.error());
    folder = *temp;
    temporary = true;
  }
  IconFile file{.folder = std::move(folder), .name = std::string(name), .temporary = temporary};
  g_autoptr(GError) err = nullptr;
  if (!g_file_set_contents_full(file.path().c_str(), reinterpret_cast<const gchar*>(png.data()),
                                static_cast<gssize>(png.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                0600, &err)) {
    return error(std::string("tray icon file: ") + err->message);
  }
  return file;
}

void remove_icon_file(const IconFile& file) {
  if (!file.temporary) return;
  // The file goes first, because g_rmdir removes only an empty folder.
  g_remove(file.path().c_str());
  g_rmdir(file.folder.c_str());
}

}  // namespace tuvir::shell::gtk
