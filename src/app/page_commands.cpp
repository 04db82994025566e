/*
 * Routes each page command by name through a fixed table to a runner that reads its arguments in
 * order and answers the first one that cannot be read. Commands that touch the stored board link
 * hand the rest of their work to run_board_task, which carries its own copy of the responder and
 * answers the page from there; the other commands answer before they return. Helper programs go
 * through a replaceable starter, and the real detached start is used when that starter is empty;
 * either way, whether the program started is ignored.
 */
#include "app/page_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/board_link_store.hpp"
#include "app/board_tasks.hpp"
#include "app/board_windows.hpp"
#include "app/texts.hpp"
#include "app/tray_menu.hpp"
#include "platform/process.hpp"
#include "shell/arguments.hpp"

namespace tuvir::app {

namespace {

// A function-local static, so every caller shares the same starter, which stays empty until
// set_process_starter fills it.
testing::ProcessStarter& process_starter() {
  static testing::ProcessStarter starter;
  return starter;
}

// An empty std::function tests false, so with no starter set the real detached start runs.
void start_helper(std::string_view program, const std::vector<std::string>& args) {
  if (const auto& starter = process_starter()) {
    (void)starter(program, args);
  } else {
    (void)platform::start_detached(program, args);
  }
}

// Success resolves the call with null; a failure rejects it with the error text.
void answer(const shell::Responder& responder, const shell::Result& result) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error());
  }
}

void answer(const shell::Invocation& call, const shell::Result& result) {
  answer(call.responder, result);
}

// True when the query holds both a "u" and a "sig" name, in any order and whatever their values.
bool has_signature(const platform::Url& url) {
  bool u = false;
  bool sig = false;
  for (const auto& [name, value] : platform::parse_form_urlencoded(url.query().value_or(""))) {
    u = u || name == "u";
    sig = sig || name == "sig";
  }
  return u && sig;
}

// The checks, which need no store, answer at once; the store and the board window follow as a
// board task.
shell::Result check_board_link(std::string_view link) {
  // The checks run in order (a parsable URL, then a scheme of exactly "https", then the
  // signature), and the first that fails gives the answer.
  auto url = platform::Url::parse(link);
  if (!url) return shell::error(std::string(ERR_NOT_A_LINK));
  if (url->scheme() != "https") return shell::error(std::string(ERR_NOT_HTTPS));
  if (!has_signature(*url)) return shell::error(std::string(ERR_NO_SIGNATURE));
  return {};
}

shell::Result store_and_open(const shell::AppHandle& app, std::string_view link) {
  // The link is stored first, so a failed store returns its error and no window opens.
  if (auto stored = store_board_link(link); !stored) return stored;
  return open_main_window(app, link);
}

shell::Result open_target(const shell::AppHandle& app, std::string_view kind,
                          const std::optional<std::string>& target) {
  auto link = load_board_link();
  // With no stored link, the login window is shown instead, and its result is the answer.
  if (!link) return show_login_window(app);

  const std::string address = target_address(*link, kind, target);
  auto url = platform::Url::parse(address);
  if (!url) return shell::error(std::string(ERR_BAD_LINK));

  // An open board window is refocused on the main thread, and the page is answered without waiting
  // for that to finish; otherwise a new window opens on the address.
  if (auto main = app.get_window(MAIN_LABEL)) {
    (void)app.run_on_main(
        [main = std::move(*main), url = std::move(*url)] { refocus_main_window(main, url); });
    return {};
  }
  return open_main_window(app, address);
}

void pomodoro_done(const shell::AppHandle& app, std::uint32_t minutes) {
  if (auto item = stop_item()) (void)item->set_enabled(false);
  start_helper(SOUND_PROGRAM, {std::string(SOUND_ARGUMENT)});
  show_sticky(app, pomodoro_sticky(minutes));
}

void open_external(const std::string& url) {
  // Only http and https addresses reach the opener; any other address is dropped, yet the command
  // still answers success.
  if (url.starts_with("https://") || url.starts_with("http://"))
    start_helper(BROWSER_OPENER, {url});
}

// Each command reads its arguments in order; the first that cannot be read is the answer.
void run_save_board_link(const shell::AppHandle& app, const shell::Invocation& call) {
  auto typed = shell::string_arg(call, "link");
  if (!typed) return answer(call, std::unexpected(std::move(typed.error())));
  // The link is trimmed before it is checked and stored, so both steps see the same text.
  std::string link(trim_white_space(*typed));
  if (auto checked = check_board_link(link); !checked) return answer(call, checked);
  // The task holds its own copies of app, responder and link, because it runs after this call
  // returns.
  run_board_task(app, [app, responder = call.responder, link = std::move(link)] {
    answer(responder, store_and_open(app, link));
  });
}

void run_open_target(const shell::AppHandle& app, const shell::Invocation& call) {
  auto kind = shell::string_arg(call, "kind");
  if (!kind) return answer(call, std::unexpected(std::move(kind.error())));
  auto target = shell::optional_string_arg(call, "target");
  // The target may be absent, but a value that cannot be read rejects the call.
  if (!target) return answer(call, std::unexpected(std::move(target.error())));
  run_board_task(
      app, [app, responder = call.responder, kind = std::move(*kind), target = std::move(*target)] {
        answer(responder, open_target(app, kind, target));
      });
}

void run_pomodoro_done(const shell::AppHandle& app, const shell::Invocation& call) {
  auto minutes = shell::u32_arg(call, "minutes");
  if (!minutes) return answer(call, std::unexpected(std::move(minutes.error())));
  pomodoro_done(app, *minutes);
  answer(call, {});
}

void run_open_external(const shell::AppHandle& /*app*/, const shell::Invocation& call) {
  auto url = shell::string_arg(call, "url");
  if (!url) return answer(call, std::unexpected(std::move(url.error())));
  open_external(*url);
  answer(call, {});
}

void run_reset_link(const shell::AppHandle& app, const shell::Invocation& call) {
  run_board_task(app, [app, responder = call.responder] { answer(responder, relink_board(app)); });
}

using Command = void (*)(const shell::AppHandle&, const shell::Invocation&);

// handle_invoke searches this table in order and runs the first entry whose name matches.
constexpr std::pair<std::string_view, Command> COMMANDS[] = {
    {"save_board_link", run_save_board_link}, {"open_target", run_open_target},
    {"pomodoro_done", run_pomodoro_done},     {"open_external", run_open_external},
    {"reset_link", run_reset_link},
};

}  // namespace

bool handle_invoke(const shell::AppHandle& app, shell::Invocation& invocation) {
  for (const auto& [name, run] : COMMANDS) {
    if (invocation.command == name) {
      run(app, invocation);
      return true;
    }
  }
  return false;
}

void refocus_main_window(const shell::Window& main, const platform::Url& address) {
  (void)main.navigate(address);
  (void)main.unminimize();
  (void)main.show();
  (void)main.set_focus();
}

std::string target_address(std::string_view link, std::string_view kind,
                           const std::optional<std::string>& target) {
  if ((kind == "stale" || kind == "deadline") && target) {
    const std::string_view separator = link.find('?') != std::string_view::npos ? "&" : "?";
    std::string address(link);
    address.append(separator).append("task=").append(*target);
    return address;
  }
  return std::string(link);
}

StickyRequest pomodoro_sticky(std::uint32_t minutes) {
  std::string text(POMODORO_DONE_TEXT);
  // The first "{}" in the text becomes the minutes, so 25 gives "25" in that place.
  text.replace(text.find("{}"), 2, std::to_string(minutes));
  return {.kind = "pomodoro", .text = std::move(text), .target = std::nullopt};
}

namespace testing {
void set_process_starter(ProcessStarter starter) {
  // An empty starter makes start_helper fall back to platform::start_detached.
  process_starter() = std::move(starter);
}
}  // namespace testing

}  // namespace tuvir::app
