/*
 * Reads named arguments out of an Invocation's payload and builds the error texts a page receives.
 * find_value locates a key in a JSON payload, find_required turns an absent key into an error, and
 * the typed readers check the JSON type and range. A failure names the value found through
 * describe_json_value, which escapes strings with append_escaped and writes floats through
 * format_float in plain decimal form. Every failure goes through failure(), which puts the key and
 * the command in front of the reason.
 */
#include "shell/arguments.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tuvir::shell {

namespace {

// The words placed after "expected" in type and value reasons.
constexpr std::string_view EXPECTED_STRING = "a string";
constexpr std::string_view EXPECTED_U32 = "u32";

// For example key "path", command "open" and reason "x" give "invalid args `path` for command
// `open`: x".
std::unexpected<std::string> failure(const Invocation& call, std::string_view key,
                                     std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(call.command).append("`: ").append(reason);
  return error(std::move(text));
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// The value under `key`, nullptr when the payload is no object or lacks the key; an error for a
// bytes payload, which holds no named values at all.
Expected<const nlohmann::json*> find_value(const Invocation& call, std::string_view key) {
  // The payload holds either JSON or bytes; anything other than JSON here is a bytes payload.
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  if (json == nullptr) {
    return failure(call, key,
                   "command " + call.command + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  // A payload that is an array, a number or a string is treated as lacking every key rather than
  // as an error.
  if (!json->is_object()) return nullptr;
  auto it = json->find(key);
  if (it == json->end()) return nullptr;
  return &*it;
}

Expected<const nlohmann::json*> find_required(const Invocation& call, std::string_view key) {
  auto value = find_value(call, key);
  // Only an absent key becomes "missing required key"; a present JSON null is found and left to
  // the typed reader, and the bytes-payload error passes through unchanged.
  if (value && *value == nullptr) {
    return failure(call, key,
                   "command " + call.command + " missing required key " + std::string(key));
  }
  return value;
}

void append_code_point(std::string& out, unsigned code) {
  char hex[8];
  auto end = std::to_chars(hex, hex + sizeof hex, code, 16).ptr;
  out.append("\\u{").append(hex, end).append("}");
}

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    // Remaining C0 controls and DEL are written as code points; a 0xC2 lead followed by 0x80 to
    // 0x9F is a C1 control, written from its second byte, since U+0080 to U+009F encode as C2 80
    // to C2 9F.
    if (byte < 0x20 || byte == 0x7f) {
      append_code_point(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The C1 controls, U+0080 to U+009F.
      append_code_point(out, static_cast<unsigned char>(text[i + 1]));
      // Skips the second byte, already written as part of the code point.
      ++i;
    } else {
      // Every other byte, including the other parts of multi-byte UTF-8, is copied raw.
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace

std::string format_float(double value) {
  // NaN and the infinities have no digits to place, so they get fixed words.
  if (!std::isfinite(value)) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
  }
  // The shortest digits that read back as the same double, then placed without an exponent.
  char buffer[64];
  // Scientific form gives the shortest round-trip digits with one digit before the point, e.g. 2.5
  // gives "2.5e+00".
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "?";
  std::string_view sci(buffer, end);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  // Drops the point so only the digits remain: "2.5e+01" gives digits "25" and exponent text
  // "+01".
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  auto exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading "+", so it is removed first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // digits = d0 d1 d2 ..., value = d0.d1d2... × 10^exponent
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // For 1e-7 the digits are "1" and the exponent -7, so point is -6: "0." then six zeros then "1"
  // gives "0.0000001".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Signed and unsigned storage are read apart, so an unsigned value above the int64 range still
    // prints its true number.
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Type::string: {
      std::string out = "string \"";
      append_escaped(out, value.get_ref<const std::string&>());
      out += '"';
      return out;
    }
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  // Reached only if type() gives a value none of the cases above covers.
  return "null";
}

Expected<std::string> string_arg(const Invocation& call, std::string_view key) {
  auto found = find_required(call, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  // A present JSON null fails here as "invalid type: null, expected a string".
  if (!value.is_string()) return failure(call, key, invalid_type(value, EXPECTED_STRING));
  return value.get<std::string>();
}

Expected<std::optional<std::string>> optional_string_arg(const Invocation& call,
                                                         std::string_view key) {
  auto found = find_value(call, key);
  if (!found) return std::unexpected(std::move(found.error()));
  // A JSON null counts as absent here, unlike in string_arg.
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
  const nlohmann::json& value = **found;
  if (!value.is_string()) return failure(call, key, invalid_type(value, EXPECTED_STRING));
  return std::optional<std::string>(value.get<std::string>());
}

Expected<std::uint32_t> u32_arg(const Invocation& call, std::string_view key) {
  auto found = find_required(call, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // For example 4294967296 gives "invalid value: integer `4294967296`, expected u32".
    if (n > max) return failure(call, key, invalid_value(value, EXPECTED_U32));
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {  // signed storage: a negative number, or one built in code
    const auto n = value.get<std::int64_t>();
    // For example -5 gives "invalid value: integer `-5`, expected u32".
    if (n < 0 || n > static_cast<std::int64_t>(max)) {
      return failure(call, key, invalid_value(value, EXPECTED_U32));
    }
    return static_cast<std::uint32_t>(n);
  }
  // Floating point numbers fail even when integral: 3.0 gives "invalid type: floating point `3`,
  // expected u32".
  return failure(call, key, invalid_type(value, EXPECTED_U32));
}

}  // namespace tuvir::shell
