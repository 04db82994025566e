// The page commands' argument reader on any payload. The first byte picks the command name and
// whether the rest travels as a bytes payload; otherwise the rest is read as the bridge reads a
// JSON payload (text that is no JSON travels as bytes). Every key the application reads, and the
// first key of an object payload, is read as a text, an optional text and a u32, and each answer is
// checked against the payload itself:
// - a value comes back exactly when the payload holds one of the right type and range, and it is
//   that value;
// - a failure is "invalid args `{key}` for command `{command}`: " and the reason that fits the
// case;
// - a described string reads back to the string (every escape undone) and shows no control
//   character; a described floating point number reads back to the same double, in plain digits.
// Eight bytes after a 0xFF first byte are also taken as a double for the number formatting alone.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/arguments.hpp"
#include "shell/invocation.hpp"

namespace {

using json = nlohmann::json;
using tuvir::shell::Invocation;

void require(bool condition) {
  if (!condition) std::abort();
}

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    std::abort();  // only controls are written as code points
  }
}

// The text inside a described string, escapes undone; aborts on a malformed escape.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      require(text[i] != '"');
      out += text[i];
      continue;
    }
    require(i + 1 < text.size());
    const char c = text[++i];
    switch (c) {
      case '"':
      case '\\':
        out += c;
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'u': {
        require(i + 2 < text.size() && text[i + 1] == '{');
        const std::size_t close = text.find('}', i + 2);
        require(close != std::string_view::npos);
        unsigned code = 0;
        const auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + close, code, 16);
        require(ec == std::errc() && end == text.data() + close);
        // Only what cannot be shown as it is.
        require(code < 0x20 || (code >= 0x7F && code <= 0x9F));
        append_utf8(out, code);
        i = close;
        break;
      }
      default:
        std::abort();
    }
  }
  return out;
}

void check_no_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    require(byte >= 0x20 && byte != 0x7F);
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      require(next < 0x80 || next > 0x9F);
    }
  }
}

void check_float_text(std::string_view text, double value) {
  require(text.find_first_of("eE") == std::string_view::npos);
  double back = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  require(ec == std::errc() && end == text.data() + text.size());
  require(back == value && std::signbit(back) == std::signbit(value));
}

void check_description(const json& value, std::string_view described) {
  if (value.is_string()) {
    constexpr std::string_view head = "string \"";
    require(described.starts_with(head) && described.ends_with('"') &&
            described.size() > head.size());
    const std::string_view inner =
        described.substr(head.size(), described.size() - head.size() - 1);
    check_no_controls(inner);
    require(unescape(inner) == value.get_ref<const std::string&>());
  } else if (value.is_number_float()) {
    constexpr std::string_view head = "floating point `";
    require(described.starts_with(head) && described.ends_with('`'));
    check_float_text(described.substr(head.size(), described.size() - head.size() - 1),
                     value.get<double>());
  } else if (value.is_number_integer()) {
    const std::string digits = value.is_number_unsigned()
                                   ? std::to_string(value.get<std::uint64_t>())
                                   : std::to_string(value.get<std::int64_t>());
    require(described == "integer `" + digits + "`");
  } else if (value.is_boolean()) {
    require(described == (value.get<bool>() ? "boolean `true`" : "boolean `false`"));
  } else if (value.is_null()) {
    require(described == "null");
  } else if (value.is_array()) {
    require(described == "sequence");
  } else if (value.is_object()) {
    require(described == "map");
  }
}

struct Found {
  bool bytes = false;
  const json* value = nullptr;  // nullptr: no object, or no such key
};

Found look_up(const Invocation& call, const std::string& key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) return {.bytes = true};
  const json& payload = std::get<json>(call.payload);
  if (!payload.is_object()) return {};
  const auto it = payload.find(key);
  return {.value = it == payload.end() ? nullptr : &*it};
}

std::string reason(const Invocation& call, const std::string& key, const std::string& failure) {
  const std::string head = "invalid args `" + key + "` for command `" + call.command + "`: ";
  require(failure.starts_with(head));
  return failure.substr(head.size());
}

void check_fault(const Invocation& call, const std::string& key, const Found& found,
                 const std::string& failure, std::string_view expected, bool out_of_range) {
  const std::string why = reason(call, key, failure);
  if (found.bytes) {
    require(why == "command " + call.command + " expected a value for key " + key +
                       " but the IPC call used a bytes payload");
  } else if (found.value == nullptr) {
    require(why == "command " + call.command + " missing required key " + key);
  } else {
    const std::string head = out_of_range ? "invalid value: " : "invalid type: ";
    const std::string tail = ", expected " + std::string(expected);
    require(why.starts_with(head) && why.ends_with(tail) &&
            why.size() >= head.size() + tail.size());
    check_description(*found.value,
                      why.substr(head.size(), why.size() - head.size() - tail.size()));
  }
}

void check_key(const Invocation& call, const std::string& key) {
  const Found found = look_up(call, key);
  const json* value = found.value;

  const auto text = tuvir::shell::string_arg(call, key);
  if (value != nullptr && value->is_string()) {
    require(text && *text == value->get_ref<const std::string&>());
  } else {
    require(!text);
    check_fault(call, key, found, text.error(), "a string", false);
  }

  const auto optional = tuvir::shell::optional_string_arg(call, key);
  if (found.bytes) {
    require(!optional);
    check_fault(call, key, found, optional.error(), "a string", false);
  } else if (value == nullptr || value->is_null()) {
    require(optional && !optional->has_value());
  } else if (value->is_string()) {
    require(optional && *optional == value->get_ref<const std::string&>());
  } else {
    require(!optional);
    check_fault(call, key, found, optional.error(), "a string", false);
  }

  const auto number = tuvir::shell::u32_arg(call, key);
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (value != nullptr && value->is_number_integer()) {
    const bool negative = !value->is_number_unsigned() && value->get<std::int64_t>() < 0;
    const bool in_range = !negative && value->get<std::uint64_t>() <= max;
    if (in_range) {
      require(number && *number == value->get<std::uint64_t>());
      return;
    }
    require(!number);
    check_fault(call, key, found, number.error(), "u32", true);
    return;
  }
  require(!number);
  check_fault(call, key, found, number.error(), "u32", false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] == 0xFF && rest.size() >= sizeof(double)) {
    double value = 0;
    std::memcpy(&value, rest.data(), sizeof value);
    if (std::isfinite(value)) check_float_text(tuvir::shell::format_float(value), value);
  }

  static const std::string commands[] = {"save_board_link", "open_target", "pomodoro_done",
                                         "open_external", "say `x`"};
  Invocation call{.command = commands[data[0] % std::size(commands)],
                  .payload = json(),
                  .responder = tuvir::shell::Responder(nullptr),
                  .window = std::nullopt};
  json parsed = json::parse(rest, nullptr, false);
  if ((data[0] & 0x80) != 0 || parsed.is_discarded()) {
    call.payload = std::vector<std::uint8_t>(rest.begin(), rest.end());
  } else {
    call.payload = std::move(parsed);
  }

  std::vector<std::string> keys = {"link", "kind", "target", "url", "minutes"};
  if (const auto* payload = std::get_if<json>(&call.payload);
      payload != nullptr && payload->is_object() && !payload->empty()) {
    keys.push_back(payload->begin().key());
  }
  for (const std::string& key : keys) check_key(call, key);
  return 0;
}
