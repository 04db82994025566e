#include "app/notification_feed.hpp"

namespace tuvir::app {

void poll_notifications(shell::AppHandle /*app*/) {
  // The feed client comes with the notification work; until then the task ends at once.
}

}  // namespace tuvir::app
