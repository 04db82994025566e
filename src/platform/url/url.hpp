#pragma once

// The URL Standard (https://url.spec.whatwg.org/): the basic URL parser, the serialiser and the
// component getters of the URL class, the application/x-www-form-urlencoded parser, and
// percent-encoding. Parsing never throws: bad input is std::nullopt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuvir::platform {

class Url {
 public:
  // Parses `input` as an absolute URL, or as a reference against `base`. nullopt is failure.
  [[nodiscard]] static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  // Getters in the forms of the URL class of the standard.
  [[nodiscard]] std::string_view href() const { return href_; }
  [[nodiscard]] std::string_view protocol() const;  // "https:"
  [[nodiscard]] std::string_view username() const;
  [[nodiscard]] std::string_view password() const;
  [[nodiscard]] std::string_view host() const;      // hostname and ":port" when there is a port
  [[nodiscard]] std::string_view hostname() const;  // the serialised host, "" when it has none
  [[nodiscard]] std::string_view port() const;      // "" for none or the scheme's default
  [[nodiscard]] std::string_view pathname() const;
  [[nodiscard]] std::string_view search() const;  // "?query", "" when the query is null or empty
  [[nodiscard]] std::string_view hash() const;    // "#fragment", "" when null or empty
  [[nodiscard]] std::string origin() const;       // "null" for opaque origins

  // The record's components where the getters lose a distinction.
  [[nodiscard]] std::string_view scheme() const;                   // "https", without ":"
  [[nodiscard]] bool has_host() const;                             // host is not null
  [[nodiscard]] std::optional<std::string_view> query() const;     // without "?"; nullopt if null
  [[nodiscard]] std::optional<std::string_view> fragment() const;  // without "#"; nullopt if null
  [[nodiscard]] std::optional<std::uint16_t> port_number() const;
  [[nodiscard]] bool has_opaque_path() const;
  [[nodiscard]] bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  Url() = default;

  // The serialisation and the offsets of its components, so that a URL is one buffer.
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of ":" after the scheme
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;  // == host_end_ when there is no port
  std::uint32_t pathname_start_ = 0;
  std::uint32_t search_start_ = 0;  // index of "?" or pathname end
  std::uint32_t hash_start_ = 0;    // index of "#" or href size
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parsing: split at "&", skip empty pieces, split each at its
// first "=", "+" as a space, percent-decode, invalid UTF-8 becomes U+FFFD.
[[nodiscard]] QueryPairs parse_form_urlencoded(std::string_view input);

// Keeps A-Z a-z 0-9 "-" "." "_" "~"; every other byte becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode_unreserved(std::string_view bytes);

// "%" with two hex digits becomes that byte; every other byte stays (also a lone "%").
[[nodiscard]] std::string percent_decode(std::string_view input);

// Bytes read as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace tuvir::platform
