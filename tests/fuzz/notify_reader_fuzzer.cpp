// The feed's reply reader on any body:
// - an accepted body is valid UTF-8 without a NUL byte, and its events, written back as JSON in the
// object form and in
//   the array form, read again to the same events (by both entry points);
// - against a plain reading of the same body through nlohmann's DOM: whatever the reader accepts,
//   the DOM reading accepts with the same events, and whatever the DOM reading accepts, the reader
//   accepts too; except that a known key given twice in one record refuses the reply (found from
//   the parser's events, as the DOM keeps one of the two), and so do a leading byte-order mark
//   (which the DOM parser passes over) and a NUL byte (where the DOM parser stops reading);
// - a body that is no JSON at all is refused, except one that fails only on a number too large to
//   hold, which is the reader's to judge.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/notify_reader.hpp"
#include "platform/utf8.hpp"

namespace {

using json = nlohmann::json;
using tuvir::app::NotifyEvent;

std::optional<std::optional<std::string>> optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::nullopt;
}

// One event as a reading of the DOM sees it; nullopt when it is refused.
std::optional<NotifyEvent> reference_event(const json& value) {
  NotifyEvent event;
  if (value.is_object()) {
    const auto type = value.find("type");
    const auto text = value.find("text");
    if (type == value.end() || !type->is_string()) return std::nullopt;
    if (text == value.end() || !text->is_string()) return std::nullopt;
    event.type = type->get<std::string>();
    event.text = text->get<std::string>();
    for (auto [key, field] : {std::pair{"taskId", &event.task_id}, {"noteId", &event.note_id}}) {
      const auto found = value.find(key);
      if (found == value.end()) continue;
      auto read = optional_text(*found);
      if (!read) return std::nullopt;
      *field = std::move(*read);
    }
    return event;
  }
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  if (!value[0].is_string() || !value[1].is_string()) return std::nullopt;
  auto task = optional_text(value[2]);
  auto note = optional_text(value[3]);
  if (!task || !note) return std::nullopt;
  return NotifyEvent{value[0].get<std::string>(), value[1].get<std::string>(), std::move(*task),
                     std::move(*note)};
}

std::optional<std::vector<NotifyEvent>> reference_events(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<NotifyEvent> events;
  for (const json& item : value) {
    auto event = reference_event(item);
    if (!event) return std::nullopt;
    events.push_back(std::move(*event));
  }
  return events;
}

std::optional<std::vector<NotifyEvent>> reference_response(const json& value) {
  if (value.is_object()) {
    const auto events = value.find("events");
    if (events == value.end()) return std::nullopt;
    return reference_events(*events);
  }
  if (value.is_array() && value.size() == 1) return reference_events(value[0]);
  return std::nullopt;
}

json optional_json(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json as_objects(const std::vector<NotifyEvent>& events) {
  json list = json::array();
  for (const NotifyEvent& e : events) {
    json item = {{"type", e.type}, {"text", e.text}};
    // Absent and null read the same; write both ways.
    if (e.task_id) item["taskId"] = *e.task_id;
    item["noteId"] = optional_json(e.note_id);
    list.push_back(std::move(item));
  }
  return list;
}

json as_arrays(const std::vector<NotifyEvent>& events) {
  json list = json::array();
  for (const NotifyEvent& e : events) {
    list.push_back(
        json::array({e.type, e.text, optional_json(e.task_id), optional_json(e.note_id)}));
  }
  return list;
}

void check_rereads(const std::vector<NotifyEvent>& events) {
  for (const std::string& body :
       {json{{"events", as_objects(events)}}.dump(), json::array({as_arrays(events)}).dump(2)}) {
    const auto again = tuvir::app::parse_notify_response(body);
    if (!again || again->events != events) std::abort();
  }
  const auto list = tuvir::app::parse_notify_events(as_objects(events).dump());
  if (!list || *list != events) std::abort();
}

// Where a container stands, as far as the records are concerned.
enum class Role { Response, Events, Event, Other };

struct Open {
  bool object;
  Role role;
  std::size_t count = 0;  // elements met (arrays)
  std::string key;        // the last key (objects)
  std::vector<std::string> known_keys;
};

// Follows the parser's events to find a known key given twice in one record, which the DOM
// cannot show: it keeps one of the two.
class DuplicateFinder {
 public:
  explicit DuplicateFinder(Role root) : root_(root) {}

  bool found = false;

  bool operator()(int, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        stack_.push_back({event == Event::object_start, child_role()});
        break;
      case Event::key:
        key(parsed.get<std::string>());
        break;
      case Event::object_end:
      case Event::array_end:
        stack_.pop_back();
        [[fallthrough]];
      case Event::value:
        if (!stack_.empty() && !stack_.back().object) ++stack_.back().count;
        break;
    }
    return true;
  }

 private:
  Role child_role() const {
    if (stack_.empty()) return root_;
    const Open& parent = stack_.back();
    switch (parent.role) {
      case Role::Response:
        if (parent.object) return parent.key == "events" ? Role::Events : Role::Other;
        return parent.count == 0 ? Role::Events : Role::Other;
      case Role::Events:
        return Role::Event;
      case Role::Event:
      case Role::Other:
        break;
    }
    return Role::Other;
  }

  void key(std::string name) {
    Open& open = stack_.back();
    const bool known = (open.role == Role::Response && name == "events") ||
                       (open.role == Role::Event &&
                        (name == "type" || name == "text" || name == "taskId" || name == "noteId"));
    if (known) {
      if (std::ranges::find(open.known_keys, name) != open.known_keys.end()) found = true;
      open.known_keys.push_back(name);
    }
    open.key = std::move(name);
  }

  Role root_;
  std::vector<Open> stack_;
};

enum class Dom { Parsed, Overflow, Invalid };

Dom parse_dom(std::string_view body, Role root, json& out, bool& duplicate) {
  DuplicateFinder finder(root);
  try {
    out = json::parse(body, std::ref(finder));
    duplicate = finder.found;
    return Dom::Parsed;
  } catch (const json::out_of_range& e) {
    return e.id == 406 ? Dom::Overflow : Dom::Invalid;
  } catch (const json::exception&) {
    return Dom::Invalid;
  }
}

void check(std::string_view body, bool whole_response) {
  std::optional<std::vector<NotifyEvent>> read;
  std::string refusal;
  if (whole_response) {
    auto response = tuvir::app::parse_notify_response(body);
    if (response) {
      read = std::move(response->events);
    } else {
      refusal = response.error();
    }
  } else {
    auto events = tuvir::app::parse_notify_events(body);
    if (events) {
      read = std::move(*events);
    } else {
      refusal = events.error();
    }
  }

  if (read) {
    // A NUL byte is not JSON whitespace, nor allowed raw inside a string.
    if (body.find('\0') != std::string_view::npos) std::abort();
    if (!tuvir::platform::is_valid_utf8(body)) std::abort();
    check_rereads(*read);
  } else if (refusal.empty()) {
    std::abort();  // a refusal says what is wrong
  }

  json dom;
  bool duplicate = false;
  switch (parse_dom(body, whole_response ? Role::Response : Role::Events, dom, duplicate)) {
    case Dom::Invalid:
      if (read) std::abort();
      return;
    case Dom::Overflow:
      return;
    case Dom::Parsed:
      break;
  }
  const auto expected = whole_response ? reference_response(dom) : reference_events(dom);
  if (read) {
    if (duplicate || !expected || *expected != *read) std::abort();
  } else if (expected && !duplicate && !body.starts_with("\xEF\xBB\xBF") &&
             body.find('\0') == std::string_view::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(body, true);
  check(body, false);
  return 0;
}
