#pragma once

// A small HTTP/1.1 client over libcurl for the notification feed: GET only, whole bodies in
// memory, one pooled connection reused between requests. One client is used by one thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tuvir::platform {

// Proxies as read from the environment once, when a client is built. An absent value means a
// direct connection.
struct ProxySettings {
  std::optional<std::string> http;   // for http:// requests
  std::optional<std::string> https;  // for https:// requests
  std::optional<std::string> no_proxy;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Returns the value of an environment variable, nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Each upper-case name first, else the lower-case one; HTTP_PROXY and HTTPS_PROXY fall back to
// ALL_PROXY. An empty value counts as not set. With REQUEST_METHOD set (a CGI request, whose
// "Proxy" header would arrive as HTTP_PROXY) no proxy is used at all.
[[nodiscard]] ProxySettings proxy_settings_from(const EnvLookup& env);

// The process environment as an EnvLookup.
[[nodiscard]] std::optional<std::string> process_env(std::string_view name);

struct HttpClientOptions {
  std::chrono::seconds timeout;  // whole request, redirects included: connect, head and body
  ProxySettings proxies;
  std::size_t max_body = 0;  // a longer body fails the request, and is not read past this
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty unless the status is 2xx
};

class HttpClient {
 public:
  // Failure: a printable description.
  [[nodiscard]] static std::expected<HttpClient, std::string> build(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url` (parsed by the URL Standard; its fragment is not sent), following up to 10
  // redirects between http and https URLs, each request through the proxy for its own scheme.
  // The status is that of the last response; the body of a status outside 2xx is not read. The
  // body comes as sent: only the chunked transfer coding is accepted, content codings are kept.
  [[nodiscard]] std::expected<HttpResponse, std::string> get(std::string_view url);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tuvir::platform
