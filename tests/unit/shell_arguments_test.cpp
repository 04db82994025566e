/*
 * Tests the shell's argument readers on command payloads: each reader takes an Invocation built by
 * `call` and a key, and returns a value or an error message naming the key and the command.
 * `outcome` turns either result into one string, so each case is an input payload and one expected
 * text. The last two tests cover the helpers behind those messages: how string values are quoted
 * and how floats are printed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "shell/arguments.hpp"

namespace tuvir::shell {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

// The responder ignores replies, since these tests only read arguments.
Invocation call(std::string command, Payload payload) {
  return Invocation{std::move(command), std::move(payload), Responder([](bool, Json) {}), {}};
}

template <class T>
std::string outcome(const Expected<T>& result) {
  if (!result) return "error: " + result.error();
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *result ? "\"" + **result + "\"" : "none";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + *result + "\"";
  } else {
    return std::to_string(*result);
  }
}

struct Case {
  const char* payload;  // JSON text; nullptr: a bytes payload
  std::string expected;
};

// nullptr gives the bytes {1, 2, 3}; any other text is parsed as JSON, and invalid text would
// throw.
Payload payload_of(const char* text) {
  if (text == nullptr) return Bytes{1, 2, 3};
  return Json::parse(text);
}

TEST(ArgumentsTest, U32) {
  const std::string prefix = "error: invalid args `minutes` for command `pomodoro_done`: ";
  // Integers out of u32 range are "invalid value", other kinds "invalid type".
  // 18446744073709551616 does not fit in 64 bits, so the parser stores it as a double and it is
  // reported as the float 18446744073709552000. A payload that is not an object, or keys that
  // differ in case or spacing, all read as a missing key.
  const Case cases[] = {
      {R"({"minutes": 0})", "0"},
      {R"({"minutes": 25, "other": "ignored"})", "25"},
      {R"({"minutes": 4294967295})", "4294967295"},
      {R"({"minutes": -5})", prefix + "invalid value: integer `-5`, expected u32"},
      {R"({"minutes": 4294967296})", prefix + "invalid value: integer `4294967296`, expected u32"},
      {R"({"minutes": -9223372036854775808})",
       prefix + "invalid value: integer `-9223372036854775808`, expected u32"},
      {R"({"minutes": 2.5})", prefix + "invalid type: floating point `2.5`, expected u32"},
      // A fraction or an exponent makes a float even when its value is whole.
      {R"({"minutes": 2.0})", prefix + "invalid type: floating point `2`, expected u32"},
      {R"({"minutes": 25.0})", prefix + "invalid type: floating point `25`, expected u32"},
      {R"({"minutes": 1e3})", prefix + "invalid type: floating point `1000`, expected u32"},
      {R"({"minutes": -0.5})", prefix + "invalid type: floating point `-0.5`, expected u32"},
      {R"({"minutes": 18446744073709551616})",
       prefix + "invalid type: floating point `18446744073709552000`, expected u32"},
      {R"({"minutes": "25"})", prefix + "invalid type: string \"25\", expected u32"},
      {R"({"minutes": null})", prefix + "invalid type: null, expected u32"},
      {R"({"minutes": true})", prefix + "invalid type: boolean `true`, expected u32"},
      {R"({"minutes": false})", prefix + "invalid type: boolean `false`, expected u32"},
      {R"({"minutes": [25]})", prefix + "invalid type: sequence, expected u32"},
      {R"({"minutes": {"m": 25}})", prefix + "invalid type: map, expected u32"},
      {R"({})", prefix + "command pomodoro_done missing required key minutes"},
      {R"({"Minutes": 25})", prefix + "command pomodoro_done missing required key minutes"},
      {R"({"minutes ": 25})", prefix + "command pomodoro_done missing required key minutes"},
      {R"([25])", prefix + "command pomodoro_done missing required key minutes"},
      {R"(null)", prefix + "command pomodoro_done missing required key minutes"},
      {R"(25)", prefix + "command pomodoro_done missing required key minutes"},
      {nullptr, prefix + "command pomodoro_done expected a value for key minutes but the IPC call "
                         "used a bytes payload"},
  };
  for (const auto& c : cases) {
    const auto text = c.payload ? c.payload : "(bytes)";
    EXPECT_EQ(outcome(u32_arg(call("pomodoro_done", payload_of(c.payload)), "minutes")), c.expected)
        << text;
  }
}

TEST(ArgumentsTest, U32BuiltInCodeAsSignedIntegers) {
  // A payload made in code keeps small numbers as signed integers; they read the same.
  EXPECT_EQ(outcome(u32_arg(call("c", Json{{"m", 7}}), "m")), "7");
  EXPECT_EQ(outcome(u32_arg(call("c", Json{{"m", std::int64_t{4294967295}}}), "m")), "4294967295");
  EXPECT_EQ(outcome(u32_arg(call("c", Json{{"m", std::int64_t{4294967296}}}), "m")),
            "error: invalid args `m` for command `c`: invalid value: integer `4294967296`, "
            "expected u32");
}

TEST(ArgumentsTest, RequiredString) {
  const std::string prefix = "error: invalid args `link` for command `save_board_link`: ";
  // Strings come back unchanged: empty text is accepted and surrounding spaces are kept. A
  // non-object payload reads as a missing key.
  const Case cases[] = {
      {R"({"link": ""})", "\"\""},
      {R"({"link": "  https://h/b?u&sig "})", "\"  https://h/b?u&sig \""},
      {R"({"link": "доска"})", "\"доска\""},
      {R"({"link": 5})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"link": -5})", prefix + "invalid type: integer `-5`, expected a string"},
      {R"({"link": 0.25})", prefix + "invalid type: floating point `0.25`, expected a string"},
      {R"({"link": null})", prefix + "invalid type: null, expected a string"},
      {R"({"link": ["x"]})", prefix + "invalid type: sequence, expected a string"},
      {R"({"link": {}})", prefix + "invalid type: map, expected a string"},
      {R"({"url": "https://h/"})", prefix + "command save_board_link missing required key link"},
      {R"("https://h/")", prefix + "command save_board_link missing required key link"},
      {nullptr, prefix + "command save_board_link expected a value for key link but the IPC call "
                         "used a bytes payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(string_arg(call("save_board_link", payload_of(c.payload)), "link")),
              c.expected)
        << (c.payload ? c.payload : "(bytes)");
  }
}

TEST(ArgumentsTest, OptionalString) {
  const std::string prefix = "error: invalid args `target` for command `open_target`: ";
  // A null value, an absent key, a wrong-case key or a non-object payload all give none; a present
  // value of another type is still an error, as is a bytes payload.
  const Case cases[] = {
      {R"({"kind": "stale", "target": "42"})", "\"42\""},
      {R"({"target": ""})", "\"\""},
      {R"({"target": null})", "none"},
      {R"({"kind": "stale"})", "none"},
      {R"({"Target": "42"})", "none"},
      {R"([])", "none"},
      {R"("42")", "none"},
      {R"({"target": 42})", prefix + "invalid type: integer `42`, expected a string"},
      {R"({"target": false})", prefix + "invalid type: boolean `false`, expected a string"},
      {nullptr, prefix + "command open_target expected a value for key target but the IPC call "
                         "used a bytes payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(optional_string_arg(call("open_target", payload_of(c.payload)), "target")),
              c.expected)
        << (c.payload ? c.payload : "(bytes)");
  }
}

TEST(ArgumentsTest, StringValuesAreQuotedWithSpecialCharactersEscaped) {
  // Quotes and backslashes are escaped with a backslash, newline, CR, tab and NUL use short
  // escapes, other control characters including DEL and C1 ones use hex in braces, and printable
  // non-ASCII text is kept as is.
  const std::pair<std::string, std::string> cases[] = {
      {"25", R"(string "25")"},
      {"", R"(string "")"},
      {"say \"hi\"", R"(string "say \"hi\"")"},
      {"a\\b", R"(string "a\\b")"},
      {"line\nnext\r\ttab", R"(string "line\nnext\r\ttab")"},
      {std::string("nul\0end", 7), R"(string "nul\0end")"},
      {"\x01\x1b\x7f", R"(string "\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"(string "\u{85}")"},  // U+0085, a C1 control
      {"it's ёлка 🍅", R"(string "it's ёлка 🍅")"},
  };
  for (const auto& [text, described] : cases) {
    EXPECT_EQ(describe_json_value(Json(text)), described) << described;
  }
}

TEST(ArgumentsTest, FloatsAreTheShortestRoundTripDigitsWithoutAnExponent) {
  // Shortest digits that read back to the same double, always written out without an exponent:
  // 1e21 prints every digit, the smallest denormal is "0." followed by 323 zeros and a 5, and
  // negative zero keeps its sign.
  const std::pair<double, std::string> cases[] = {
      {2.5, "2.5"},
      {25.0, "25"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {1e300, "1" + std::string(300, '0')},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {0.0, "0"},
      {-0.0, "-0"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_float(value), text) << text;
    // Reading the text back with strtod must give exactly the same double.
    EXPECT_EQ(std::strtod(format_float(value).c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace tuvir::shell
