#include "app/run_events.hpp"

#include "app/board_link_store.hpp"
#include "app/board_tasks.hpp"
#include "app/stickers.hpp"
#include "app/tray_menu.hpp"

namespace tuvir::app {

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (const auto* exit = std::get_if<shell::ExitRequestedEvent>(&event)) {
    if (!exit->code()) exit->prevent_exit();
  } else if (std::holds_alternative<shell::ReopenEvent>(event)) {
    request_board_or_login(app);
  } else if (std::holds_alternative<shell::ExitEvent>(event)) {
    // A keyring window that a worker still waits on would outlive the process.
    dismiss_keyring_prompts();
  } else if (std::holds_alternative<shell::ScreenChangedEvent>(event)) {
    // By the rules they opened by: left where they were, they may be off the new screen.
    place_pomodoro(app);
    place_stickers(app);
  }
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> /*args*/,
                        std::string /*cwd*/) {
  request_board_or_login(app);
}

}  // namespace tuvir::app
