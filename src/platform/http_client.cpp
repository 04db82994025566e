#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/url/url.hpp"

namespace tuvir::platform {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 90;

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
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

}  // namespace

ProxySettings proxy_settings_from(const EnvLookup& env) {
  if (env("REQUEST_METHOD")) return {};
  auto all = first_set(env, {"ALL_PROXY", "all_proxy"});
  ProxySettings proxies;
  proxies.http = first_set(env, {"HTTP_PROXY", "http_proxy"});
  if (!proxies.http) proxies.http = all;
  proxies.https = first_set(env, {"HTTPS_PROXY", "https_proxy"});
  if (!proxies.https) proxies.https = all;
  proxies.no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
  return proxies;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// What one request collects.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  bool body_refused = false;  // the final status is outside 2xx: the body is not taken
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    state->body_refused = true;
    return 0;  // ends the transfer without reading the rest
  }
  try {
    state->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    return 0;  // no exception may cross libcurl
  }
  return size * count;
}

}  // namespace

struct HttpClient::State {
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  ProxySettings proxies;
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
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
  state->transfer.curl = state->curl.get();
  state->headers.reset(curl_slist_append(nullptr, "accept: */*"));
  if (!state->headers) return std::unexpected(std::string("libcurl: out of memory"));
  state->proxies = std::move(options.proxies);

  CURL* curl = state->curl.get();
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, state->error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_HTTPHEADER, state->headers.get());
  // An explicit (possibly empty) no-proxy list keeps libcurl from reading the environment.
  set(CURLOPT_NOPROXY, state->proxies.no_proxy ? state->proxies.no_proxy->c_str() : "");
  set(CURLOPT_WRITEFUNCTION, &write_body);
  set(CURLOPT_WRITEDATA, &state->transfer);
  if (code != CURLE_OK) {
    return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(code));
  }
  return HttpClient(std::move(state));
}

std::expected<HttpResponse, std::string> HttpClient::get(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::unexpected(std::string("invalid URL"));
  const std::string_view scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    return std::unexpected("unsupported URL scheme " + std::string(scheme));
  }
  std::string_view href = parsed->href();
  if (auto fragment = parsed->fragment()) href.remove_suffix(fragment->size() + 1);
  const std::string target(href);

  State& state = *state_;
  CURL* curl = state.curl.get();
  const auto& proxy = scheme == "https" ? state.proxies.https : state.proxies.http;
  Transfer& transfer = state.transfer;
  transfer.body.clear();
  transfer.body_refused = false;
  state.error[0] = '\0';
  // An empty proxy text means a direct connection, whatever the environment says.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_WRITE_ERROR && transfer.body_refused) return HttpResponse{status, {}};
  if (code != CURLE_OK) {
    std::string text = state.error[0] != '\0' ? state.error : curl_easy_strerror(code);
    transfer.body.clear();
    return std::unexpected(std::move(text));
  }
  if (status < 200 || status > 299) return HttpResponse{status, {}};
  return HttpResponse{status, std::move(transfer.body)};
}

}  // namespace tuvir::platform
