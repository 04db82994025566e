/*
 * Parses Semantic Versioning 2.0.0 strings in three steps. It takes off the build metadata after
 * the first "+", then the pre-release after the first "-" of what remains. Then it reads exactly
 * three dotted numbers. Example: "1.2.3-rc.1+b.5" gives build "b.5", pre-release "rc.1" and 1, 2,
 * 3.
 */
#include "context/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tuvir::context {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a number beyond the uint64 range as an error, so such a number is rejected.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]. Pre-release identifiers that are all
// digits must not have a leading zero; build metadata may.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    // With no dot, npos as the length takes the rest of the text.
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return false;
    if (numeric_without_leading_zero && std::ranges::all_of(id, is_digit) && id.size() > 1 &&
        id[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// Semantic Versioning 2.0.0.
std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // Build metadata is cut first because it may contain "-". In "1.0.0+exp-1" the hyphen belongs to
  // the build, not to a pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  if (std::size_t minus = text.find('-'); minus != std::string_view::npos) {
    std::string_view pre = text.substr(minus + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre_release = pre;
    text = text.substr(0, minus);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace tuvir::context
