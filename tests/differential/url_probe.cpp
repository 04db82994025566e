// Reads lines "input" or "input<TAB>base" and prints one JSON object per line with the URL's
// getters, or {"failure":true}. A base that does not parse makes the line a failure.

#include <iostream>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

void put_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void put_field(std::string& out, std::string_view name, std::string_view value) {
  // The object starts as "{", so a size above 1 means a field has already been written and this
  // one needs a comma before it.
  if (out.size() > 1) out.push_back(',');
  put_json_string(out, name);
  out.push_back(':');
  put_json_string(out, value);
}

std::string describe(std::string_view line) {
  using tuvir::platform::Url;
  // With no tab, tab is npos and substr(0, npos) below takes the whole line as the input.
  const std::size_t tab = line.find('\t');
  std::optional<Url> base;
  if (tab != std::string_view::npos) {
    base = Url::parse(line.substr(tab + 1));
    if (!base) return R"({"failure":true})";
  }
  // The base is passed by pointer only when the line had a tab and the base parsed; otherwise the
  // input is parsed on its own.
  const auto url = Url::parse(line.substr(0, tab), base ? &*base : nullptr);
  if (!url) return R"({"failure":true})";
  std::string out = "{";
  put_field(out, "href", url->href());
  put_field(out, "protocol", url->protocol());
  put_field(out, "username", url->username());
  put_field(out, "password", url->password());
  put_field(out, "host", url->host());
  put_field(out, "hostname", url->hostname());
  put_field(out, "port", url->port());
  put_field(out, "pathname", url->pathname());
  put_field(out, "search", url->search());
  put_field(out, "hash", url->hash());
  put_field(out, "origin", url->origin());
  out.push_back('}');
  return out;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << describe(line) << '\n';
  }
  return 0;
}
