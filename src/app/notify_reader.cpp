#include "app/notify_reader.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tuvir::app {

namespace {

using json = nlohmann::json;

// nlohmann's out_of_range error for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;

// What the next JSON value must be.
enum class Slot : std::uint8_t { Response, Events, Event, Type, Text, TaskId, NoteId, Skip, Extra };

enum class Frame : std::uint8_t {
  ResponseObject,
  ResponseArray,
  EventsArray,
  EventObject,
  EventArray
};

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Object, Array };

constexpr std::string_view kind_name(Kind kind) {
  constexpr std::array<std::string_view, 6> names = {"null",     "a boolean", "a number",
                                                     "a string", "an object", "an array"};
  return names[static_cast<std::size_t>(kind)];
}

constexpr std::array<Slot, 4> kEventFields = {Slot::Type, Slot::Text, Slot::TaskId, Slot::NoteId};
constexpr std::array<std::string_view, 4> kEventKeys = {"type", "text", "taskId", "noteId"};

struct FrameState {
  Frame kind;
  std::size_t index = 0;  // elements completed (arrays)
  unsigned seen = 0;      // known keys met (objects), one bit each
  Slot pending = Slot::Skip;
};

// A SAX handler that reads the records while the parser runs, so that a key given twice is seen
// (a DOM keeps only one of them) and nothing but the records is held in memory.
class Reader {
 public:
  explicit Reader(Slot root) : root_(root) {}

  std::optional<std::string> fault;
  bool number_overflow = false;  // the parser met a number that no double can hold
  std::vector<NotifyEvent> events;

  bool null() { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) { return scalar(Kind::Boolean, nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(Kind::Number, nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(Kind::Number, nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar(Kind::Number, nullptr);
  }
  bool string(json::string_t& value) { return scalar(Kind::String, &value); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool key(json::string_t& name);
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (ex.id == kNumberOverflow) number_overflow = true;
    return fail(ex.what());
  }

 private:
  bool fail(std::string text) {
    if (!fault) fault = std::move(text);
    return false;
  }
  bool wrong(Kind found, std::string_view expected) {
    return fail("invalid type: " + std::string(kind_name(found)) + ", expected " +
                std::string(expected));
  }
  static std::string_view field_name(Slot slot) {
    return kEventKeys[static_cast<std::size_t>(slot) - static_cast<std::size_t>(Slot::Type)];
  }

  Slot next_slot() const;
  void value_done() {
    if (skip_depth_ == 0 && !frames_.empty()) ++frames_.back().index;
  }
  bool scalar(Kind kind, json::string_t* text);
  bool open(Kind kind);
  bool close();

  Slot root_;
  bool root_taken_ = false;
  std::size_t skip_depth_ = 0;  // depth inside a value that is skipped
  std::vector<FrameState> frames_;
  NotifyEvent event_;
};

Slot Reader::next_slot() const {
  if (skip_depth_ > 0) return Slot::Skip;
  if (frames_.empty()) return root_taken_ ? Slot::Extra : root_;
  const FrameState& frame = frames_.back();
  switch (frame.kind) {
    case Frame::ResponseObject:
    case Frame::EventObject:
      return frame.pending;
    case Frame::ResponseArray:
      return frame.index == 0 ? Slot::Events : Slot::Extra;
    case Frame::EventsArray:
      return Slot::Event;
    case Frame::EventArray:
      return frame.index < kEventFields.size() ? kEventFields[frame.index] : Slot::Extra;
  }
  return Slot::Extra;
}

bool Reader::scalar(Kind kind, json::string_t* text) {
  const Slot slot = next_slot();
  if (frames_.empty()) root_taken_ = true;
  switch (slot) {
    case Slot::Skip:
      break;
    case Slot::Response:
      return wrong(kind, "struct NotifyResponse");
    case Slot::Events:
      return wrong(kind, "a sequence of struct NotifyEvent");
    case Slot::Event:
      return wrong(kind, "struct NotifyEvent");
    case Slot::Type:
    case Slot::Text:
      if (kind != Kind::String) {
        return wrong(kind, "a string for field `" + std::string(field_name(slot)) + "`");
      }
      (slot == Slot::Type ? event_.type : event_.text) = std::move(*text);
      break;
    case Slot::TaskId:
    case Slot::NoteId:
      if (kind == Kind::String) {
        (slot == Slot::TaskId ? event_.task_id : event_.note_id) = std::move(*text);
      } else if (kind != Kind::Null) {
        return wrong(kind, "a string or null for field `" + std::string(field_name(slot)) + "`");
      }
      break;
    case Slot::Extra:
      if (frames_.empty()) return fail("more than one JSON value");
      return fail(frames_.back().kind == Frame::ResponseArray
                      ? "too many elements, expected struct NotifyResponse with 1 element"
                      : "too many elements, expected struct NotifyEvent with 4 elements");
  }
  value_done();
  return true;
}

bool Reader::open(Kind kind) {
  const Slot slot = next_slot();
  if (frames_.empty()) root_taken_ = true;
  const bool object = kind == Kind::Object;
  switch (slot) {
    case Slot::Skip:
      ++skip_depth_;
      return true;
    case Slot::Response:
      frames_.push_back({object ? Frame::ResponseObject : Frame::ResponseArray});
      return true;
    case Slot::Events:
      if (object) return wrong(kind, "a sequence of struct NotifyEvent");
      frames_.push_back({Frame::EventsArray});
      return true;
    case Slot::Event:
      event_ = {};
      frames_.push_back({object ? Frame::EventObject : Frame::EventArray});
      return true;
    case Slot::Type:
    case Slot::Text:
      return wrong(kind, "a string for field `" + std::string(field_name(slot)) + "`");
    case Slot::TaskId:
    case Slot::NoteId:
      return wrong(kind, "a string or null for field `" + std::string(field_name(slot)) + "`");
    case Slot::Extra:
      return scalar(kind, nullptr);  // the same fault as for a scalar in that place
  }
  return fail("unexpected value");
}

bool Reader::key(json::string_t& name) {
  if (skip_depth_ > 0) return true;
  FrameState& frame = frames_.back();
  Slot slot = Slot::Skip;
  unsigned bit = 0;
  if (frame.kind == Frame::ResponseObject) {
    if (name == "events") slot = Slot::Events, bit = 1;
  } else {
    for (std::size_t i = 0; i < kEventKeys.size(); ++i) {
      if (name == kEventKeys[i]) slot = kEventFields[i], bit = 1U << i;
    }
  }
  if (bit != 0) {
    if ((frame.seen & bit) != 0) return fail("duplicate field `" + name + "`");
    frame.seen |= bit;
  }
  frame.pending = slot;
  return true;
}

bool Reader::close() {
  if (skip_depth_ > 0) {
    if (--skip_depth_ == 0) value_done();
    return true;
  }
  const FrameState frame = frames_.back();
  switch (frame.kind) {
    case Frame::ResponseObject:
      if ((frame.seen & 1U) == 0) return fail("missing field `events`");
      break;
    case Frame::ResponseArray:
      if (frame.index != 1) {
        return fail("invalid length 0, expected struct NotifyResponse with 1 element");
      }
      break;
    case Frame::EventsArray:
      break;
    case Frame::EventObject:
      if ((frame.seen & 1U) == 0) return fail("missing field `type`");
      if ((frame.seen & 2U) == 0) return fail("missing field `text`");
      events.push_back(std::move(event_));
      break;
    case Frame::EventArray:
      if (frame.index != kEventFields.size()) {
        return fail("invalid length " + std::to_string(frame.index) +
                    ", expected struct NotifyEvent with 4 elements");
      }
      events.push_back(std::move(event_));
      break;
  }
  frames_.pop_back();
  value_done();
  return true;
}

// The length of the JSON number at the start of `text` (RFC 8259: -? int frac? exp?), 0 if none.
std::size_t json_number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// `body` with every number that a double cannot hold written as 0 and padded with spaces, so that
// positions stay. The parser stops at such a number, but the reading rules only ask where a
// number stands, never its value: skipped under an unknown key, a wrong type anywhere else.
std::string with_out_of_range_numbers_as_zero(std::string_view body) {
  std::string out(body);
  const auto number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  bool in_string = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < out.size() && number_char(out[end])) ++end;
    const std::string_view token = std::string_view(out).substr(i, end - i);
    double value = 0;
    // Only a whole, well-formed token: a malformed one must still fail as it is.
    if (json_number_length(token) == token.size() &&
        std::from_chars(token.data(), token.data() + token.size(), value).ec ==
            std::errc::result_out_of_range) {
      out.replace(i, token.size(), "0" + std::string(token.size() - 1, ' '));
    }
    i = end - 1;
  }
  return out;
}

std::expected<std::vector<NotifyEvent>, std::string> read_once(std::string_view body, Slot root,
                                                               bool& number_overflow) {
  Reader reader(root);
  try {
    const bool ok = json::sax_parse(body.begin(), body.end(), &reader);
    number_overflow = reader.number_overflow;
    if (!ok || reader.fault) {
      return std::unexpected(reader.fault.value_or(std::string("invalid JSON")));
    }
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
  return std::move(reader.events);
}

std::expected<std::vector<NotifyEvent>, std::string> read(std::string_view body, Slot root) {
  // The parser would pass over a byte-order mark, which is not JSON whitespace.
  if (body.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string("a byte-order mark before the JSON value"));
  }
  // The parser takes a NUL byte for the end of its input and would accept whatever follows it;
  // a raw NUL is never JSON.
  if (body.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("a NUL byte in the reply"));
  }
  bool number_overflow = false;
  auto events = read_once(body, root, number_overflow);
  if (events || !number_overflow) return events;
  // Rare, so the common reply is read once, without a copy.
  const std::string tamed = with_out_of_range_numbers_as_zero(body);
  auto again = read_once(tamed, root, number_overflow);
  if (!again && number_overflow) return events;  // the first fault as the parser saw it
  return again;
}

}  // namespace

std::expected<NotifyResponse, std::string> parse_notify_response(std::string_view body) {
  auto events = read(body, Slot::Response);
  if (!events) return std::unexpected(std::move(events.error()));
  return NotifyResponse{std::move(*events)};
}

std::expected<std::vector<NotifyEvent>, std::string> parse_notify_events(std::string_view body) {
  return read(body, Slot::Events);
}

}  // namespace tuvir::app
