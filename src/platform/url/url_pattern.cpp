#include "platform/url/url_pattern.hpp"

namespace tuvir::platform {
namespace {

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that are literal in every component of a constructor string; the rest (":", "*",
// "(", "{", "?", "+", "\\", ...) have pattern meanings that these patterns do not use.
constexpr bool is_plain(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  UrlPattern compiled;
  // Scheme, then "://".
  const std::size_t sep = pattern.find("://");
  if (sep == 0 || sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = pattern.substr(0, sep);
  if (!is_alpha(scheme[0])) return std::nullopt;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    compiled.scheme_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  std::string_view rest = pattern.substr(sep + 3);
  // Host: a literal, or "*." and a literal. No port.
  const std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (host.starts_with("*.")) {
    compiled.host_wildcard_ = true;
    host.remove_prefix(2);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!is_plain(c)) return std::nullopt;
  }
  // The literal is written as the URL parser writes hosts of this scheme.
  const auto canonical = Url::parse(compiled.scheme_ + "://" + std::string(host) + "/");
  if (!canonical || canonical->hostname().empty()) return std::nullopt;
  compiled.host_ = canonical->hostname();
  // Path: none, "" or "/" take any path; otherwise a literal that may end with "*".
  if (rest.empty() || rest == "/") {
    compiled.path_wildcard_ = true;
    return compiled;
  }
  if (rest.back() == '*') {
    compiled.path_wildcard_ = true;
    rest.remove_suffix(1);
  }
  for (char c : rest) {
    if (!is_plain(c) && c != '/') return std::nullopt;
  }
  compiled.path_prefix_ = rest;
  return compiled;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_) return false;
  // No port in the pattern: only the scheme's default port, which the URL does not write.
  if (!url.port().empty()) return false;
  const std::string_view hostname = url.hostname();
  if (host_wildcard_) {
    // "*" matches any run, the empty one included, before ".domain".
    if (hostname.size() <= host_.size() || !hostname.ends_with(host_) ||
        hostname[hostname.size() - host_.size() - 1] != '.') {
      return false;
    }
  } else if (hostname != host_) {
    return false;
  }
  const std::string_view pathname = url.pathname();
  return path_wildcard_ ? pathname.starts_with(path_prefix_) : pathname == path_prefix_;
}

}  // namespace tuvir::platform
