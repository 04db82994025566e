#pragma once

// The board site's notification reply: {"events": [{"type", "text", "taskId"?, "noteId"?}, ...]},
// each record also accepted as an array of its fields in order. Any fault refuses the whole reply.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tuvir::app {

struct NotifyEvent {
  std::string type;
  std::string text;
  std::optional<std::string> task_id;
  std::optional<std::string> note_id;

  friend bool operator==(const NotifyEvent&, const NotifyEvent&) = default;
};

struct NotifyResponse {
  std::vector<NotifyEvent> events;
};

// The body as one NotifyResponse, or a description of the first fault.
[[nodiscard]] std::expected<NotifyResponse, std::string> parse_notify_response(
    std::string_view body);

// The body as one JSON array of NotifyEvent, by the same rules.
[[nodiscard]] std::expected<std::vector<NotifyEvent>, std::string> parse_notify_events(
    std::string_view body);

}  // namespace tuvir::app
