/*
 * Builds the percent-encode sets at compile time by adding bytes to the C0 control set or to
 * another set, and implements the encoding, decoding and UTF-8 repair routines declared in the
 * header. utf8_step is the shared validator. append_percent_encoded and append_utf8_lossy call it
 * at each non-ASCII position and advance by the length it returns, so one bad subsequence yields
 * exactly one U+FFFD. The public functions at the end reserve the input size and build a fresh
 * string.
 */
#include "platform/url/percent_encoding.hpp"

#include "platform/url/url.hpp"

namespace tuvir::platform {
namespace detail {
namespace {

// Returns a copy of set with each byte of bytes marked; every literal passed here is ASCII, so the
// index stays below 128.
constexpr EncodeSet with(EncodeSet set, std::string_view bytes) {
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr EncodeSet c0_control_set() {
  EncodeSet set{};
  // C0 controls are 0x00 through 0x1F, and DEL (0x7F) is added next.
  for (int i = 0; i < 0x20; ++i) set[i] = true;
  set[0x7F] = true;
  return set;
}

constexpr EncodeSet kC0 = c0_control_set();
constexpr EncodeSet kFragment = with(kC0, " \"<>`");
constexpr EncodeSet kQuery = with(kC0, " \"#<>");
constexpr EncodeSet kSpecialQuery = with(kQuery, "'");
// Because it extends kQuery, the path set also encodes space, quote, '#', '<' and '>'.
constexpr EncodeSet kPath = with(kQuery, "?`{}");
constexpr EncodeSet kUserinfo = with(kPath, "/:;=@[\\]^|");

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

const EncodeSet kC0ControlSet = kC0;
const EncodeSet kFragmentSet = kFragment;
const EncodeSet kQuerySet = kQuery;
const EncodeSet kSpecialQuerySet = kSpecialQuery;
const EncodeSet kPathSet = kPath;
const EncodeSet kUserinfoSet = kUserinfo;

// Requires i < s.size(). The lead byte fixes how many continuation bytes follow and the allowed
// range for the first one; later ones must be 0x80 to 0xBF. Example: "\xE0\x80" sets lo to 0xA0,
// rejects 0x80 and returns {1, false}. The caller then reads 0x80 alone, which is also invalid, so
// it yields two replacements.
Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {  // no surrogates
    need = 2;
    hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {  // nothing above U+10FFFF
    need = 3;
    hi = 0x8F;
  } else {
    // Stray continuation bytes (0x80 to 0xBF), overlong leads 0xC0 and 0xC1, and 0xF5 to 0xFF each
    // consume one byte.
    return {1, false};
  }
  std::size_t k = 1;
  for (std::size_t j = 0; j < need; ++j, ++k) {
    // A sequence cut off by the end of input consumes its valid prefix as one invalid unit.
    if (i + k >= s.size()) return {k, false};
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return {k, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {k, true};
}

void append_percent_encoded(std::string& out, std::string_view bytes, const EncodeSet& set) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Only ASCII bytes consult set; every valid non-ASCII sequence is encoded byte by byte below.
    if (b < 0x80) {
      if (set[b]) {
        append_percent_byte(out, b);
        ++i;
        continue;
      }
      // The run of bytes that stay as they are goes in at once.
      std::size_t end = i + 1;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80 &&
             !set[static_cast<unsigned char>(bytes[end])]) {
        ++end;
      }
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      for (std::size_t k = 0; k < step.length; ++k) {
        append_percent_byte(out, static_cast<unsigned char>(bytes[i + k]));
      }
    } else {
      // This is the UTF-8 encoding of U+FFFD, percent-encoded, and it covers the whole invalid
      // subpart.
      out += "%EF%BF%BD";
    }
    i += step.length;
  }
}

void append_percent_decoded(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' without two hex digits after it, such as "%4G" or a trailing "%", is copied literally.
    // A valid escape like "%2f" becomes '/', and the decoded bytes are not checked for UTF-8.
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      out += kReplacement;
    }
    i += step.length;
  }
}

}  // namespace detail

// Keeps only letters, digits and "-._~". Every other byte, including each byte >= 0x80, is encoded
// on its own with no UTF-8 check, so "a b" becomes "a%20b".
std::string percent_encode_unreserved(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out.push_back(c);
    } else {
      detail::append_percent_byte(out, b);
    }
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::append_percent_decoded(out, input);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace tuvir::platform
