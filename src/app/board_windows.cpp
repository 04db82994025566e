#include "app/board_windows.hpp"

#include "app/board_link_store.hpp"
#include "app/page_colours.hpp"
#include "app/texts.hpp"

namespace tuvir::app {

namespace {

void close_if_open(const shell::AppHandle& app, std::string_view label) {
  if (auto window = app.get_window(label)) (void)window->close();
}

}  // namespace

shell::WindowOptions main_window_options(const platform::Url& link, std::string kept_host) {
  std::string kept_scheme(link.scheme());
  shell::WindowOptions options;
  options.label = MAIN_LABEL;
  options.content = shell::RemotePage{std::string(link.href())};
  options.title = MAIN_WINDOW_TITLE;
  options.inner_size = {1280, 860};
  options.min_inner_size = shell::LogicalSize{900, 600};
  options.center = true;
  options.resizable = true;
  options.focus = true;
  options.navigation_filter = [scheme = std::move(kept_scheme),
                               host = std::move(kept_host)](const platform::Url& target) {
    return is_board_navigation(scheme, host, target);
  };
  return options;
}

shell::WindowOptions setup_window_options() {
  shell::WindowOptions options;
  options.label = SETUP_LABEL;
  options.content = shell::LocalPage{"index.html"};
  options.title = SETUP_WINDOW_TITLE;
  options.inner_size = {520, 470};
  options.center = true;
  options.resizable = false;
  options.focus = true;
  options.background = LINK_ENTRY_BACKGROUND;
  return options;
}

shell::Result open_main_window(const shell::AppHandle& app, std::string_view link) {
  auto url = platform::Url::parse(link);
  if (!url) return shell::error(std::string(ERR_INCOMPLETE_LINK));
  std::string kept_host(url->hostname());

  if (auto main = app.get_window(MAIN_LABEL)) {
    const bool minimized = main->is_minimized().value_or(false);
    const bool failed = main->load_failed().value_or(false);
    if (!minimized && !failed) {
      // A shown or hidden board keeps its page and its host; the link passed in is not loaded.
      (void)main->show();
      (void)main->set_focus();
      return {};
    }
    // Built again rather than reloaded in place: the new window keeps the host of the link
    // passed in, which may not be the old one's.
    (void)main->close();
  }

  auto built = app.build_window(main_window_options(*url, std::move(kept_host)));
  if (!built) return shell::error(std::move(built.error()));

  if (auto main = app.get_window(MAIN_LABEL)) {
    (void)main->on_window_event(
        [window = *main](const shell::WindowEvent& event) { on_main_window_event(window, event); });
  }
  close_if_open(app, SETUP_LABEL);
  return {};
}

shell::Result show_login_window(const shell::AppHandle& app) {
  close_if_open(app, SETUP_LABEL);
  auto built = app.build_window(setup_window_options());
  if (!built) return shell::error(std::move(built.error()));
  return {};
}

shell::Result relink_board(const shell::AppHandle& app) {
  (void)store_board_link("");
  close_if_open(app, MAIN_LABEL);
  return show_login_window(app);
}

void show_board_or_login(const shell::AppHandle& app) {
  if (auto link = load_board_link()) {
    (void)open_main_window(app, *link);
  } else {
    (void)show_login_window(app);
  }
}

void show_board_or_login_at_start(const shell::AppHandle& app) {
  if (auto link = load_board_link()) {
    if (open_main_window(app, *link)) return;
  }
  (void)show_login_window(app);
}

bool is_board_navigation(std::string_view kept_scheme, std::string_view kept_host,
                         const platform::Url& target) {
  // A link without a host (file:///x.html has an empty one) keeps the window on nothing.
  if (kept_host.empty() || !target.has_host()) return false;
  // The scheme too: the board must not drop to plain http, nor reach the local pages' scheme
  // under its own host name.
  return target.scheme() == kept_scheme && target.hostname() == kept_host;
}

void on_main_window_event(const shell::Window& main, const shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)main.hide();
}

}  // namespace tuvir::app
