/*
 * Splits an application/x-www-form-urlencoded string into name-value pairs. Pieces between '&' are
 * cut at their first '=', and each side has '+' turned into a space before percent-decoding and
 * lossy UTF-8 repair.
 */
#include <algorithm>

#include "platform/url/percent_encoding.hpp"
#include "platform/url/url.hpp"

namespace tuvir::platform {
namespace {

// "+" reads as a space before the escapes are decoded, so "%2B" stays a plus sign.
std::string decode_form_component(std::string_view bytes) {
  std::string spaced(bytes);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  std::string decoded;
  decoded.reserve(spaced.size());
  detail::append_percent_decoded(decoded, spaced);
  return utf8_lossy(decoded);
}

}  // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-parser
QueryPairs parse_form_urlencoded(std::string_view input) {
  QueryPairs pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
    // Empty pieces, as in "a&&b" or a trailing "&", yield no pair.
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    // A piece without "=" is a name with an empty value: "flag" gives ("flag", "").
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

}  // namespace tuvir::platform
