/*
 * Wraps the Backend behind AppHandle, Window and MenuItem, which hold the shared backend pointer
 * plus an id and forward each call to it. Results the backend reports as WindowRef or MenuItemId
 * are turned into the wrapper types. A backend error is moved on unchanged. Window methods act
 * only through the stored id, so every window operation reaches the backend by id, whatever thread
 * calls it; the backend decides where the work runs.
 */
#include "shell/app_handle.hpp"

#include <cstdlib>

namespace tuvir::shell {

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // find_window gives nullopt when no open window holds the label, and that nullopt is passed on
  // as is.
  auto ref = backend_->find_window(label);
  if (!ref) return std::nullopt;
  return Window(backend_, ref->id, std::move(ref->label));
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  // Each Window shares this handle's backend, so windows outlive neither the backend nor need it
  // kept alive elsewhere.
  for (auto& ref : backend_->list_windows())
    out.emplace_back(backend_, ref.id, std::move(ref.label));
  return out;
}

Expected<Window> AppHandle::build_window(WindowOptions options) const {
  auto ref = backend_->build_window(std::move(options));
  // A taken label fails in the backend, and its error text is what the caller receives.
  if (!ref) return error(std::move(ref.error()));
  return Window(backend_, ref->id, std::move(ref->label));
}

void AppHandle::prepare_remote_window() const {
  backend_->prepare_remote_window();
}

Expected<std::optional<Monitor>> AppHandle::primary_monitor() const {
  return backend_->primary_monitor();
}

Expected<MenuItem> AppHandle::make_menu_item(std::string id, std::string label,
                                             bool enabled) const {
  auto item = backend_->make_menu_item(std::move(id), std::move(label), enabled);
  if (!item) return error(std::move(item.error()));
  return MenuItem(backend_, *item);
}

Expected<MenuItem> AppHandle::make_separator() const {
  auto item = backend_->make_separator();
  if (!item) return error(std::move(item.error()));
  return MenuItem(backend_, *item);
}

Expected<Menu> AppHandle::make_menu(const std::vector<MenuItem>& entries) const {
  std::vector<MenuItemId> ids;
  ids.reserve(entries.size());
  // The wrappers are not kept: the backend gets only their ids, in the order given.
  for (const auto& entry : entries) ids.push_back(entry.handle());
  auto menu = backend_->make_menu(std::move(ids));
  if (!menu) return error(std::move(menu.error()));
  // Unlike MenuItem, a Menu holds only its id and no backend pointer.
  return Menu(*menu);
}

Expected<Image> AppHandle::image_from_png(std::span<const std::uint8_t> png) const {
  return backend_->image_from_png(png);
}

Result AppHandle::build_tray(TrayOptions options) const {
  return backend_->build_tray(std::move(options));
}

Result AppHandle::exit(int code) const {
  // Only a request: the backend may fail to deliver it when the loop is gone, and the exit may
  // still be prevented.
  return backend_->request_exit(code);
}

void AppHandle::cleanup_and_exit(int status) const {
  backend_->cleanup_and_exit(status);
  // Reached only if an implementation returns despite its [[noreturn]] declaration, so this
  // function still never returns.
  std::abort();
}

Result AppHandle::run_on_main(std::function<void()> task) const {
  // Runs at once when already on the main thread; otherwise it is posted and not waited for.
  return backend_->run_on_main(std::move(task));
}

void AppHandle::run_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  backend_->run_after(delay, std::move(task));
}

void AppHandle::spawn(std::function<void()> task) const {
  backend_->spawn(std::move(task));
}

Result Window::show() const {
  return backend_->show_window(id_);
}
Result Window::hide() const {
  return backend_->hide_window(id_);
}
Result Window::close() const {
  return backend_->close_window(id_);
}
Result Window::set_focus() const {
  return backend_->focus_window(id_);
}
Result Window::unminimize() const {
  return backend_->unminimize_window(id_);
}
Expected<bool> Window::is_minimized() const {
  return backend_->is_window_minimized(id_);
}
Expected<bool> Window::load_failed() const {
  return backend_->window_load_failed(id_);
}
Result Window::navigate(const platform::Url& url) const {
  // The backend takes an owned string, so the href view is copied here.
  return backend_->navigate_window(id_, std::string(url.href()));
}
Result Window::set_position(LogicalPosition position) const {
  return backend_->move_window(id_, position);
}
Result Window::on_window_event(WindowEventHandler handler) const {
  return backend_->set_window_event_handler(id_, std::move(handler));
}

Result MenuItem::set_enabled(bool enabled) const {
  return backend_->set_menu_item_enabled(handle_, enabled);
}

}  // namespace tuvir::shell
