#pragma once

// URL patterns of the access policy: constructor strings of the WHATWG URL Pattern standard
// (https://urlpattern.spec.whatwg.org/) of the form scheme "://" host path, where the host may
// begin with "*." and the path may end with "*". A pattern gives no port, so only the scheme's
// default port matches; query, fragment and credentials of the URL do not take part.

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace tuvir::platform {

class UrlPattern {
 public:
  // nullopt for a pattern outside that form.
  [[nodiscard]] static std::optional<UrlPattern> compile(std::string_view pattern);

  [[nodiscard]] bool matches(const Url& url) const;

 private:
  UrlPattern() = default;

  std::string scheme_;
  std::string host_;  // canonical; after "*." when host_wildcard_
  bool host_wildcard_ = false;
  std::string path_prefix_;  // the literal path before a trailing "*"
  bool path_wildcard_ = false;
};

}  // namespace tuvir::platform
