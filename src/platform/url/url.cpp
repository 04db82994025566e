/*
 * Url keeps its serialization in href_ along with uint32 offsets into it. Most accessors return a
 * view sliced from href_, so a view is valid only while that Url lives unchanged. The has_host_,
 * has_query_ and has_fragment_ flags decide whether an optional part exists at all. origin()
 * builds a new string, and for blob URLs it parses the path again as a URL.
 */
#include "platform/url/url.hpp"

namespace tuvir::platform {
namespace {

// Requires from <= to; substr clamps a range that runs past the end of s.
std::string_view slice(const std::string& s, std::uint32_t from, std::uint32_t to) {
  return std::string_view(s).substr(from, to - from);
}

}  // namespace

// https://url.spec.whatwg.org/#urlutils-members
std::string_view Url::protocol() const {
  // scheme_end_ is the index of the ':' after the scheme, so protocol() keeps the colon and
  // scheme() drops it.
  return slice(href_, 0, scheme_end_ + 1);
}

std::string_view Url::username() const {
  return has_host_ ? slice(href_, scheme_end_ + 3, username_end_) : std::string_view{};
}

std::string_view Url::password() const {
  // A password exists only when a ':' follows the username; it ends just before the '@' at
  // host_start_ - 1.
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return slice(href_, username_end_ + 1, host_start_ - 1);
}

std::string_view Url::host() const {
  return slice(href_, host_start_, port_end_);
}

std::string_view Url::hostname() const {
  return slice(href_, host_start_, host_end_);
}

std::string_view Url::port() const {
  // A port exists only when port_end_ passes host_end_, which holds the ':' before the digits.
  return port_end_ > host_end_ ? slice(href_, host_end_ + 1, port_end_) : std::string_view{};
}

std::string_view Url::pathname() const {
  return slice(href_, pathname_start_, search_start_);
}

std::string_view Url::search() const {
  // A bare "?" gives an empty search() string, while query() still reports a present but empty
  // query.
  return has_query_ && hash_start_ - search_start_ > 1 ? slice(href_, search_start_, hash_start_)
                                                       : std::string_view{};
}

std::string_view Url::hash() const {
  const auto size = static_cast<std::uint32_t>(href_.size());
  return has_fragment_ && size - hash_start_ > 1 ? slice(href_, hash_start_, size)
                                                 : std::string_view{};
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob origin comes from the URL in its path, and only an http or https inner URL yields a
    // tuple origin.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string origin;
    // The reserved size is the scheme, ':', "//" and the host with its port.
    origin.reserve(scheme_end_ + 3 + (port_end_ - host_start_));
    origin.append(protocol());
    origin.append("//");
    origin.append(host());
    return origin;
  }
  // file and every non-special scheme: an opaque origin.
  return "null";
}

std::string_view Url::scheme() const {
  return slice(href_, 0, scheme_end_);
}

bool Url::has_host() const {
  return has_host_;
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return slice(href_, search_start_ + 1, hash_start_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return slice(href_, hash_start_ + 1, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::uint16_t> Url::port_number() const {
  return port_;
}

bool Url::has_opaque_path() const {
  return opaque_path_;
}

bool Url::is_special() const {
  return special_;
}

}  // namespace tuvir::platform
