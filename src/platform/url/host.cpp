/*
 * Parses a URL host and appends its serialised form to the caller's string. A bracketed input goes
 * through the IPv6 parser and the compressing serialiser. An opaque host is checked for forbidden
 * bytes and percent-encoded. A domain is percent-decoded, converted to ASCII (plain lower-casing
 * when no IDNA processing is needed, append_idna_to_ascii otherwise) and checked for forbidden
 * bytes. A domain whose last label is numeric is then rewritten as a dotted IPv4 address.
 * Conversion writes straight into `out`, and the checks read back only the newly appended tail.
 */
#include "platform/url/host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/url/percent_encoding.hpp"

namespace tuvir::platform::detail {
namespace {

constexpr bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A value above 2^32 stands for every larger one: only "is it too large" matters.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // A "0x" prefix means hexadecimal and any other leading zero means octal: "0x1F" is 31 and "017"
  // is 15. A lone "0" stays decimal, and "0x" with no digits is zero.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int digit = hex_value(c);
    // A digit must be below the radix, and outside hexadecimal it must be a decimal digit, so "09"
    // fails because 9 is not octal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix || (radix != 16 && !is_digit(c))) {
      return std::nullopt;
    }
    value = value * radix + static_cast<unsigned>(digit);
    // Clamping keeps value * radix far from 64-bit overflow, however long the run of digits.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // An all-decimal last label counts without parsing; any other label counts only if it parses as
  // an IPv4 number, so "example.0x10" counts but "example.com" does not.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  // 2. A trailing empty part is dropped (only when there is more than one part).
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    if (count == numbers.size()) return std::nullopt;  // 3. more than four parts
    const auto number = parse_ipv4_number(s.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // 7. Every part but the last fits in a byte; 8. the last fills the remaining bytes.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part gets the 5 - count bytes left: in "1.2.65536" (count 3) it must be below 2^16,
  // so 65536 fails.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // Earlier parts fill the high bytes in order: "1.2.3" gives (1 << 24) + (2 << 16) + 3 =
  // 16908291, serialised as 1.2.0.3.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void append_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    // Most significant byte first: 0x7F000001 becomes 127.0.0.1.
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

using Ipv6 = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // at() reads NUL past the end, so looking one character ahead for "::" needs no bounds check.
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return p >= input.size(); };
  // 5.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // A leading "::" skips both colons and marks compression at piece 1, leaving piece 0 zero.
    compress = ++piece_index;
  }
  // 6.
  while (!at_end()) {
    if (piece_index == 8) return std::nullopt;
    if (input[p] == ':') {
      // A ':' at the start of a piece means a "::" in the middle; a second one fails.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth is left over and fails the delimiter check
    // below.
    while (length < 4 && !at_end() && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (!at_end() && input[p] == '.') {
      // 6.5: an embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The hex digits just read are read again as the first decimal IPv4 number.
      p -= length;
      // Beyond piece 6 there is no room left for the two pieces an IPv4 address fills.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_digit(input[p])) return std::nullopt;
        while (!at_end() && is_digit(input[p])) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Each number shifts into the current piece: "192.168" gives 192 * 0x100 + 168 = 0xC0A8,
        // and the piece advances after the second and fourth numbers.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!at_end() && input[p] == ':') {
      ++p;
      // A ':' that ends the input, as in "1::2:", fails.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      // Anything else after the hex digits fails, including a non-hex byte where a piece should
      // begin.
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7.
  if (compress) {
    // Pieces written after the "::" move to the end: for "1::2", compress is 2 and piece_index is
    // 3, so one swap moves address[2] = 2 to address[7].
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", all eight pieces must be present.
    return std::nullopt;
  }
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void append_ipv6(std::string& out, const Ipv6& address) {
  // 2. The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Because best starts at 1, only runs of two or more zero pieces are compressed, and the strict
  // > keeps the first of equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // After the "::" marker, the rest of the compressed zero run is skipped, and the first nonzero
    // piece ends the skip.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // Before the first piece the marker needs both colons; anywhere else the previous piece has
      // already written one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last nibble is always written, so a zero piece
      // prints as "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
bool append_opaque_host(std::string& out, std::string_view input) {
  for (char c : input) {
    // The whole input is checked before anything is appended, so a failure leaves `out` unchanged.
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return false;
  }
  append_percent_encoded(out, input, kC0ControlSet);
  return true;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The condition under which "domain to ASCII" is plain ASCII lower-casing.
bool is_plain_ascii_domain(std::string_view domain) {
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return false;
    // A label starting with "xn--" in either case still needs IDNA validation, so the domain is
    // not plain.
    if (label_start && domain.size() - i >= 4 && ascii_lower(domain[i]) == 'x' &&
        ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return false;
    }
    // A label starts only after a dot; the first byte counts as a start through the initial true.
    label_start = c == '.';
  }
  return true;
}

}  // namespace

bool append_host(std::string& out, std::string_view input, bool is_opaque) {
  // 1.
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or one without a closing "]" fails.
    if (input.size() < 2 || input.back() != ']') return false;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    append_ipv6(out, *address);
    return true;
  }
  // 2.
  if (is_opaque) return append_opaque_host(out, input);
  // 4. Percent-decoding is skipped when there is nothing to decode.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  // 5. https://url.spec.whatwg.org/#concept-domain-to-ascii
  const std::size_t start = out.size();
  if (is_plain_ascii_domain(domain)) {
    for (char c : domain) out.push_back(ascii_lower(c));
  } else if (!append_idna_to_ascii(out, domain)) {
    return false;
  }
  // The checks read only the bytes this call appended, from start onward, never text already in
  // `out`.
  const std::string_view ascii = std::string_view(out).substr(start);
  // An input that converts to nothing, such as an empty host, fails.
  if (ascii.empty()) return false;
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return false;
  }
  // 7.
  if (ends_in_a_number(ascii)) {
    // A numeric last label commits to IPv4. "example.1" fails here rather than staying a domain,
    // and "0x7f.1" replaces the appended text with 127.0.0.1.
    const auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) return false;
    out.resize(start);
    append_ipv4(out, *ipv4);
  }
  return true;
}

}  // namespace tuvir::platform::detail
