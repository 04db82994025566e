// Parses arbitrary bytes as a URL, alone and against a base, and checks that a parsed URL's href
// parses again to the same href. The input "a\nb" parses a against b as well.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.hpp"
#include "platform/url/url_pattern.hpp"

namespace {

using tuvir::platform::Url;

void check_reparses(const Url& url) {
  const auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  // The getters must lie inside the buffer and agree with it.
  if (url.protocol().size() + url.pathname().size() + url.search().size() + url.hash().size() >
      url.href().size()) {
    std::abort();
  }
  (void)url.origin();
}

const Url& fixed_base(std::uint8_t selector) {
  static const Url bases[] = {*Url::parse("https://doska.velmor.ru/b/c?u=1&sig=2#f"),
                              *Url::parse("tuvir://localhost/"), *Url::parse("file:///C:/a/b"),
                              *Url::parse("foo:opaque?q"), *Url::parse("foo:/a/b")};
  return bases[selector % (sizeof(bases) / sizeof(bases[0]))];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto url = Url::parse(bytes)) check_reparses(*url);
  if (size > 0) {
    if (const auto url = Url::parse(bytes.substr(1), &fixed_base(data[0]))) check_reparses(*url);
  }
  const std::size_t newline = bytes.find('\n');
  if (newline != std::string_view::npos) {
    if (const auto base = Url::parse(bytes.substr(newline + 1))) {
      if (const auto url = Url::parse(bytes.substr(0, newline), &*base)) check_reparses(*url);
    }
  }
  (void)tuvir::platform::parse_form_urlencoded(bytes);
  (void)tuvir::platform::percent_decode(bytes);
  if (const auto pattern = tuvir::platform::UrlPattern::compile(bytes)) {
    (void)pattern->matches(fixed_base(0));
  }
  return 0;
}
