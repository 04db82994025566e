#pragma once

// Percent-encode sets and UTF-8 helpers shared by the parser, the host parser and the
// form-urlencoded reader. Internal to the url library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tuvir::platform::detail {

// One flag per ASCII byte: true when the byte is percent-encoded. Bytes >= 0x80 always are.
using EncodeSet = std::array<bool, 128>;

// https://url.spec.whatwg.org/#percent-encoded-bytes
extern const EncodeSet kC0ControlSet;
extern const EncodeSet kFragmentSet;
extern const EncodeSet kQuerySet;
extern const EncodeSet kSpecialQuerySet;
extern const EncodeSet kPathSet;
extern const EncodeSet kUserinfoSet;

struct Utf8Step {
  std::size_t length;  // bytes consumed: the whole sequence, or its maximal invalid subpart
  bool valid;
};

// Reads one UTF-8 sequence at s[i] (i < s.size()).
[[nodiscard]] Utf8Step utf8_step(std::string_view s, std::size_t i);

// UTF-8 percent-encodes `bytes` with `set` onto `out`; an invalid sequence stands for U+FFFD.
void append_percent_encoded(std::string& out, std::string_view bytes, const EncodeSet& set);

// Percent-decodes `bytes` onto `out`.
void append_percent_decoded(std::string& out, std::string_view bytes);

// Appends `bytes` with every maximal invalid UTF-8 subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

[[nodiscard]] constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void append_percent_byte(std::string& out, std::uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

}  // namespace tuvir::platform::detail
