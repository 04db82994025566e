#pragma once

// Host parsing and serialising, and UTS #46 "domain to ASCII". Internal to the url library.

#include <string>
#include <string_view>

namespace tuvir::platform::detail {

// https://url.spec.whatwg.org/#concept-host-parser
// Parses `input` and appends the serialised host to `out`; false is failure (`out` is then left
// with unspecified trailing bytes, which the caller drops).
[[nodiscard]] bool append_host(std::string& out, std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false, for a domain that
// needs the full UTS #46 processing (non-ASCII, or a label that starts with "xn--").
[[nodiscard]] bool append_idna_to_ascii(std::string& out, std::string_view domain_utf8);

}  // namespace tuvir::platform::detail
