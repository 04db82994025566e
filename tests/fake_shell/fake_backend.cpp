/*
 * Stands in for the platform shell in unit tests by keeping windows, menu items, menus and the
 * tray as plain records and appending a text line to log for most operations. Windows live in a
 * map keyed by label, while the application addresses them by numeric id, so each id-based
 * operation first goes through by_id. Timers and spawned tasks are only stored, whereas
 * run_on_main runs its task at once. The test must hold the pointer from make(): when its last
 * copy goes, the closures handed to the fake are dropped, which breaks the cycle between the fake
 * and the handles those closures capture.
 */
#include "fake_backend.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tuvir::testing {

namespace {
// The content is either a remote page, read by its full URL, or a local page, read by its relative
// URL.
std::string content_url(const shell::WindowContent& content) {
  if (const auto* remote = std::get_if<shell::RemotePage>(&content)) return remote->url;
  return std::get<shell::LocalPage>(content).relative_url;
}
}  // namespace

std::shared_ptr<FakeBackend> FakeBackend::make() {
  auto inner = std::make_shared<FakeBackend>();
  FakeBackend* fake = inner.get();
  // The test's pointer has a count of its own; handles from handle() share the inner one.
  return std::shared_ptr<FakeBackend>(fake, [inner = std::move(inner)](FakeBackend* f) mutable {
    // The closures go first, so the handles they hold release the inner count and reset() can then
    // free the fake.
    f->drop_closures();
    inner.reset();
  });
}

void FakeBackend::drop_closures() {
  // Moved out first: a closure's captures may reach the fake while they are destroyed.
  std::vector<shell::WindowEventHandler> handlers;
  for (auto& [label, w] : windows) handlers.push_back(std::move(w.handler));
  // A moved-from optional stays engaged, so the tray needs an explicit reset.
  auto menu_click = std::move(tray);
  tray.reset();
  // The locals are destroyed only when the function returns, after every member is empty again.
  auto later = std::move(timers);
  auto tasks = std::move(spawned);
  timers.clear();
  spawned.clear();
}

// This is a linear scan because the map is keyed by label; the pointer is into a map node and dies
// when that window is erased.
FakeBackend::FakeWindow* FakeBackend::by_id(shell::WindowId id) {
  for (auto& [label, w] : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

bool FakeBackend::user_close(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  bool prevented = false;
  if (it->second.handler) {
    // The copy keeps the handler alive if it erases the window; erase by label then does nothing,
    // but "user-closed" is still logged.
    auto handler = it->second.handler;  // the handler may close the window itself
    // The handler refuses the close by setting the flag through the pointer.
    handler(shell::WindowEvent(shell::WindowEvent::Kind::CloseRequested, &prevented));
  }
  if (prevented) return false;
  windows.erase(label);
  log.push_back("user-closed " + label);
  return true;
}

std::optional<shell::WindowRef> FakeBackend::find_window(std::string_view label) {
  auto it = windows.find(std::string(label));
  if (it == windows.end()) return std::nullopt;
  return shell::WindowRef{it->second.id, it->first};
}

// In the order they were built, as the GTK shell lists them.
std::vector<shell::WindowRef> FakeBackend::list_windows() {
  std::vector<shell::WindowRef> out;
  for (const auto& [label, w] : windows) out.push_back({w.id, label});
  // Ids grow by one per build, so sorting by id restores build order. Building "setup" then "main"
  // gives ids 1 and 2; the map yields main, setup, and the sort gives setup, main.
  std::ranges::sort(out, {}, &shell::WindowRef::id);
  return out;
}

shell::Expected<shell::WindowRef> FakeBackend::build_window(shell::WindowOptions options) {
  // The label is copied because options is moved below.
  const std::string label = options.label;
  if (fail_every_build || fail_build.contains(label)) {
    log.push_back("build-failed " + label);
    return shell::error("build of " + label + " failed");
  }
  // A duplicate label is refused without a log line; an injected failure is checked first and does
  // log.
  if (windows.contains(label)) return shell::error("a window labelled " + label + " exists");
  // The hook is cleared before it runs, so it fires for one build only and may install the next
  // one.
  if (before_build) std::exchange(before_build, nullptr)();
  FakeWindow w;
  w.id = next_id_++;
  w.visible = options.visible;
  w.focused = options.focus;
  w.current_url = content_url(options.content);
  w.options = options;
  builds.push_back(std::move(options));
  windows.emplace(label, std::move(w));
  log.push_back("build " + label);
  // The window is looked up again because w has been moved into the map.
  return shell::WindowRef{windows.at(label).id, label};
}

// The generated operation logs "VERB LABEL" before its body runs; an unknown id returns an error
// and logs nothing.
#define FAKE_WINDOW_OP(name, verb, body)                     \
  shell::Result FakeBackend::name(shell::WindowId id) {      \
    FakeWindow* w = by_id(id);                               \
    if (w == nullptr) return shell::error("no such window"); \
    log.push_back(std::string(verb " ") + w->options.label); \
    body;                                                    \
    return {};                                               \
  }

FAKE_WINDOW_OP(show_window, "show", w->visible = true)
FAKE_WINDOW_OP(hide_window, "hide", w->visible = false)
FAKE_WINDOW_OP(focus_window, "focus", w->focused = true)
FAKE_WINDOW_OP(unminimize_window, "unminimize", w->minimized = false)
#undef FAKE_WINDOW_OP

shell::Result FakeBackend::close_window(shell::WindowId id) {
  FakeWindow* w = by_id(id);
  if (w == nullptr) return shell::error("no such window");
  // The label is copied before the erase frees the node w points into; no close handler is called.
  const std::string label = w->options.label;
  log.push_back("close " + label);
  windows.erase(label);
  return {};
}

shell::Expected<bool> FakeBackend::is_window_minimized(shell::WindowId id) {
  FakeWindow* w = by_id(id);
  if (w == nullptr) return shell::error("no such window");
  // An unknown window is reported before the injected failure.
  if (fail_is_minimized) return shell::error("minimized state unknown");
  return w->minimized;
}

shell::Expected<bool> FakeBackend::window_load_failed(shell::WindowId id) {
  FakeWindow* w = by_id(id);
  if (w == nullptr) return shell::error("no such window");
  if (fail_load_failed) return shell::error("load state unknown");
  return w->load_failed;
}

shell::Result FakeBackend::navigate_window(shell::WindowId id, std::string url) {
  FakeWindow* w = by_id(id);
  if (w == nullptr) return shell::error("no such window");
  log.push_back("navigate " + w->options.label + " " + url);
  w->current_url = std::move(url);
  // A navigation clears an earlier load failure set by fail_load.
  w->load_failed = false;
  return {};
}

shell::Result FakeBackend::move_window(shell::WindowId id, shell::LogicalPosition position) {
  FakeWindow* w = by_id(id);
  if (w == nullptr) return shell::error("no such window");
  char at[64];
  // With %g, the position (10.5, 20) is logged as "move main 10.5 20".
  std::snprintf(at, sizeof at, " %g %g", position.x, position.y);
  log.push_back("move " + w->options.label + at);
  w->options.position = position;
  return {};
}

shell::Result FakeBackend::set_window_event_handler(shell::WindowId id,
                                                    shell::WindowEventHandler handler) {
  FakeWindow* w = by_id(id);
  if (w == nullptr) return shell::error("no such window");
  w->handler = std::move(handler);
  return {};
}

shell::Expected<shell::MenuItemId> FakeBackend::make_menu_item(std::string id, std::string label,
                                                               bool enabled) {
  if (fail_menu_item) return shell::error("menu item failed");
  menu_items.push_back({std::move(id), std::move(label), enabled, false});
  // Handles are 1-based: the first item gets 1, which is why 0 is refused below and index item - 1
  // is used.
  return menu_items.size();
}

shell::Expected<shell::MenuItemId> FakeBackend::make_separator() {
  if (fail_separator) return shell::error("separator failed");
  menu_items.push_back({"", "", true, true});
  return menu_items.size();
}

shell::Result FakeBackend::set_menu_item_enabled(shell::MenuItemId item, bool enabled) {
  if (item == 0 || item > menu_items.size()) return shell::error("no such menu item");
  menu_items[item - 1].enabled = enabled;
  return {};
}

shell::Expected<shell::MenuId> FakeBackend::make_menu(std::vector<shell::MenuItemId> entries) {
  if (fail_menu) return shell::error("menu failed");
  menus.push_back(std::move(entries));
  // Menu ids follow the same 1-based count.
  return menus.size();
}

shell::Expected<shell::Image> FakeBackend::image_from_png(std::span<const std::uint8_t> png) {
  // Only the length is checked; any 8 bytes or more yield a 32 by 32 image of zeroed bytes, 4096
  // in all.
  if (fail_image || png.size() < 8) return shell::error("not a PNG");
  return shell::Image{std::vector<std::uint8_t>(32 * 32 * 4), 32, 32};
}

shell::Result FakeBackend::build_tray(shell::TrayOptions options) {
  if (fail_tray) return shell::error("tray failed");
  // A second build replaces the earlier tray options.
  tray = std::move(options);
  return {};
}

shell::Result FakeBackend::request_exit(int code) {
  if (fail_exit) return shell::error("the event loop is gone");
  exit_requests.push_back(code);
  return {};
}

void FakeBackend::cleanup_and_exit(int status) {
  // This ends the test process itself.
  std::exit(status);
}

shell::Result FakeBackend::run_on_main(std::function<void()> task) {
  if (fail_run_on_main) return shell::error("the event loop is gone");
  ++main_tasks;
  // The task runs on the calling thread before the call returns.
  task();
  return {};
}

void FakeBackend::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The task is only stored with its delay; a test runs it by hand.
  timers.emplace_back(delay, std::move(task));
}

void FakeBackend::spawn(std::function<void()> task) {
  spawned.push_back(std::move(task));
}

}  // namespace tuvir::testing
