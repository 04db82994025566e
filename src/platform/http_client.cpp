/*
 * Fetches a URL with libcurl, reusing one easy handle per client for every request, and follows
 * redirects itself. build sets the handle's fixed options and two callbacks once; get then walks
 * the redirect chain, giving each request its own proxy, its remaining time and a fresh Transfer
 * that read_header and write_body fill. read_header records Location and refuses transfer codings
 * other than chunked; write_body keeps only 2xx bodies within max_body and drains redirect bodies.
 * A callback stops libcurl by returning 0 and leaves its reason in Transfer::stop, which get reads
 * before libcurl's own result.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/url/url.hpp"

namespace tuvir::platform {

namespace {

// Ten redirects are followed; a redirect as the eleventh response fails get.
constexpr long kMaxRedirects = 10;
// A pooled connection idle longer than this is not reused.
constexpr long kIdleConnectionSeconds = 90;

// Names are tried in order and an empty value is skipped: HTTP_PROXY="" with http_proxy set gives
// the lower-case value.
std::optional<std::string> first_set(const EnvLookup& env,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = env(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

CURLcode global_init() {
  static CURLcode code = CURLE_OK;
  static std::once_flag once;
  // call_once makes the global initialisation run once; every later build gets the same code, a
  // failure included.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

}  // namespace

ProxySettings proxy_settings_from(const EnvLookup& env) {
  if (env("REQUEST_METHOD")) return {};
  auto all = first_set(env, {"ALL_PROXY", "all_proxy"});
  ProxySettings proxies;
  proxies.http = first_set(env, {"HTTP_PROXY", "http_proxy"});
  // Example: with ALL_PROXY and HTTPS_PROXY set, http requests use ALL_PROXY and https ones
  // HTTPS_PROXY; no_proxy has no fallback.
  if (!proxies.http) proxies.http = all;
  proxies.https = first_set(env, {"HTTPS_PROXY", "https_proxy"});
  if (!proxies.https) proxies.https = all;
  proxies.no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
  return proxies;
}

std::optional<std::string> process_env(std::string_view name) {
  // The value is copied at once, since a later setenv may invalidate getenv's pointer.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

constexpr bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

// The statuses that are followed (the Fetch Standard's redirect statuses).
constexpr bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl's comparison ignores ASCII case whatever the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && curl_strnequal(a.data(), b.data(), a.size()) != 0;
}

std::string_view trim_ows(std::string_view text) {
  // CR and LF are included because libcurl hands each header line over with its line ending.
  constexpr std::string_view ows = " \t\r\n";
  const auto first = text.find_first_not_of(ows);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(ows) - first + 1);
}

// What one request of a redirect chain collects.
struct Transfer {
  // Borrowed from the client's State; used here only to read the response code.
  CURL* curl = nullptr;
  std::size_t max_body = 0;
  std::optional<std::string> location;  // of the response whose head is being read
  std::string body;
  // Counted against max_body like a kept body.
  std::size_t discarded = 0;  // bytes of a redirect's body, read only to keep the connection
  enum class Stop : std::uint8_t { None, NotRead, TooLarge, TransferCoding, OutOfMemory };
  Stop stop = Stop::None;

  // The code of the response whose head libcurl read last; 0 before any.
  [[nodiscard]] long status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
};

size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // the status line of a new response
    // A Location from an earlier response of the same transfer must not carry over to this one.
    transfer.location.reset();
    return line.size();
  }
  const auto colon = line.find(':');
  // The blank line that ends a head, and any other line without a colon, are passed over.
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (equals_ignoring_case(name, "transfer-encoding")) {
    // Only chunked, which merely frames the body: a compressing coding would unpack a small
    // reply into any size.
    for (std::string_view rest = value; !rest.empty();) {
      const auto comma = rest.find(',');
      const std::string_view coding = trim_ows(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (!coding.empty() && !equals_ignoring_case(coding, "chunked")) {
        transfer.stop = Transfer::Stop::TransferCoding;
        // Any count other than the line's size makes libcurl abort the transfer; stop tells get
        // why.
        return 0;  // ends the transfer before the body
      }
    }
  } else if (equals_ignoring_case(name, "location")) {
    transfer.location = std::string(value);
  }
  return line.size();
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const long status = transfer.status();
  // A redirect's body is read and dropped so the connection can be reused; a 3xx without Location
  // is treated like any other non-2xx status below.
  if (is_redirect(status) && transfer.location) {
    transfer.discarded += bytes;
    if (transfer.discarded <= transfer.max_body) return bytes;
    transfer.stop = Transfer::Stop::TooLarge;
    return 0;
  }
  if (!is_2xx(status)) {
    transfer.stop = Transfer::Stop::NotRead;
    return 0;  // ends the transfer without reading the rest
  }
  // Written as a subtraction so it cannot overflow, since body.size() never exceeds max_body.
  // Example: max_body 100, body 90, a 20-byte chunk: 20 > 10 gives TooLarge.
  if (bytes > transfer.max_body - transfer.body.size()) {
    transfer.stop = Transfer::Stop::TooLarge;
    return 0;
  }
  try {
    transfer.body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    transfer.stop = Transfer::Stop::OutOfMemory;
    return 0;  // no exception may cross libcurl
  }
  return bytes;
}

}  // namespace

// Held behind a unique_ptr so that moving an HttpClient keeps this address, which libcurl holds
// for the error buffer and the header list.
struct HttpClient::State {
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  ProxySettings proxies;
  std::chrono::milliseconds timeout{};
  std::size_t max_body = 0;
  char error[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::build(HttpClientOptions options) {
  if (CURLcode code = global_init(); code != CURLE_OK) {
    return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(code));
  }
  auto state = std::make_unique<State>();
  state->curl.reset(curl_easy_init());
  if (!state->curl) return std::unexpected(std::string("libcurl: cannot create a handle"));
  state->headers.reset(curl_slist_append(nullptr, "accept: */*"));
  if (!state->headers) return std::unexpected(std::string("libcurl: out of memory"));
  state->proxies = std::move(options.proxies);
  state->timeout = options.timeout;
  state->max_body = options.max_body;

  CURL* curl = state->curl.get();
  CURLcode code = CURLE_OK;
  // After the first failing option the rest are skipped and code keeps that failure.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, state->error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one request at a time, so that each picks its own proxy.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_HTTPHEADER, state->headers.get());
  // An explicit (possibly empty) no-proxy list keeps libcurl from reading the environment.
  set(CURLOPT_NOPROXY, state->proxies.no_proxy ? state->proxies.no_proxy->c_str() : "");
  // Only the server's heads reach read_header, not a proxy's answer to CONNECT.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &read_header);
  set(CURLOPT_WRITEFUNCTION, &write_body);
  if (code != CURLE_OK) {
    return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(code));
  }
  return HttpClient(std::move(state));
}

std::expected<HttpResponse, std::string> HttpClient::get(std::string_view url) {
  State& state = *state_;
  CURL* curl = state.curl.get();
  // One deadline covers the whole chain; each request gets what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + state.timeout;
  auto next = Url::parse(url);
  if (!next) return std::unexpected(std::string("invalid URL"));

  for (long redirects = 0;; ++redirects) {
    // Kept for the whole pass because a relative Location is parsed with it as base.
    const Url current = std::move(*next);
    const std::string_view scheme = current.scheme();
    if (scheme != "http" && scheme != "https") {
      return std::unexpected("unsupported URL scheme " + std::string(scheme));
    }
    std::string_view href = current.href();
    if (auto fragment = current.fragment()) href.remove_suffix(fragment->size() + 1);
    const std::string target(href);
    // Rounded up so that a fraction of a millisecond left does not become 0, which libcurl takes
    // as no timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      return std::unexpected(std::string("timed out following redirects"));
    }

    // Local to the request: its memory goes with it, whatever the outcome.
    Transfer transfer{.curl = curl, .max_body = state.max_body};
    const auto& proxy = scheme == "https" ? state.proxies.https : state.proxies.http;
    // Cleared so that a message from an earlier request is not reported for this one.
    state.error[0] = '\0';
    // An empty proxy text means a direct connection, whatever the environment says.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    const long status = transfer.status();

    // Checked before libcurl's result, since a callback's 0 makes curl_easy_perform fail with a
    // write error whose text would hide the real reason; NotRead still returns the status.
    switch (transfer.stop) {
      case Transfer::Stop::NotRead:
        return HttpResponse{status, {}};
      case Transfer::Stop::TooLarge:
        return std::unexpected("reply body over " + std::to_string(state.max_body) + " bytes");
      case Transfer::Stop::TransferCoding:
        return std::unexpected(std::string("transfer coding other than chunked"));
      case Transfer::Stop::OutOfMemory:
        return std::unexpected(std::string("out of memory for the reply body"));
      case Transfer::Stop::None:
        break;
    }
    if (code != CURLE_OK) {
      return std::unexpected(
          std::string(state.error[0] != '\0' ? state.error : curl_easy_strerror(code)));
    }
    // A 3xx without Location ends the chain like any final response, with an empty body.
    if (!is_redirect(status) || !transfer.location) {
      if (!is_2xx(status)) return HttpResponse{status, {}};
      return HttpResponse{status, std::move(transfer.body)};
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected("more than " + std::to_string(kMaxRedirects) + " redirects");
    }
    // Parsed with the current URL as base, so a relative Location resolves against the request
    // that returned it.
    next = Url::parse(*transfer.location, &current);
    if (!next) return std::unexpected(std::string("invalid redirect location"));
  }
}

}  // namespace tuvir::platform
