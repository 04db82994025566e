#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/notification_feed.hpp"
#include "platform/http_client.hpp"
#include "platform/url/url.hpp"

namespace tuvir::app {
namespace {

using namespace std::chrono_literals;

struct FeedUrlCase {
  std::string link;
  std::optional<std::string> feed;  // what feed_url gives
  std::optional<std::string> sent;  // what the client's URL parser makes of it, fragment removed
};

TEST(FeedUrl, FromTheLinksSchemeHostAndDecodedValues) {
  const std::string api = "/api/mac-notifications";
  const std::vector<FeedUrlCase> cases = {
      {"https://board.tuvir.test/b/c?x=1&u=7&sig=abc#top",
       "https://board.tuvir.test" + api + "?u=7&sig=abc", std::nullopt},
      {"http://board.tuvir.test/?u=1&sig=2", "http://board.tuvir.test" + api + "?u=1&sig=2",
       std::nullopt},
      // Port, user name and password are dropped; the host as the parser writes it.
      {"https://me:pw@BOARD.Tuvir.TEST:8443/?u=1&sig=2",
       "https://board.tuvir.test" + api + "?u=1&sig=2", std::nullopt},
      {"https://[0:0::1]/?u=1&sig=2", "https://[::1]" + api + "?u=1&sig=2", std::nullopt},
      // The last value wins; names exact; empty pieces and other names passed over.
      {"https://h/?u=1&&u=2&sig=s&U=9&Sig=9&usig=9", "https://h" + api + "?u=2&sig=s",
       std::nullopt},
      // Present with an empty value.
      {"https://h/?u=1&sig=", "https://h" + api + "?u=1&sig=", std::nullopt},
      {"https://h/?sig&u", "https://h" + api + "?u=&sig=", std::nullopt},
      // Decoded, then inserted raw: "+" is a space (sent as %20), "%2B" a plus, "%3D" no split.
      {"https://h/?u=a+b&sig=s", "https://h" + api + "?u=a b&sig=s",
       "https://h" + api + "?u=a%20b&sig=s"},
      {"https://h/?u=a%2Bb&sig=%26x%3Dy", "https://h" + api + "?u=a+b&sig=&x=y", std::nullopt},
      {"https://h/?u%3D1=2&u=3&sig=s", "https://h" + api + "?u=3&sig=s", std::nullopt},
      {"https://h/?u=%D0%BF%FF&sig=%25", "https://h" + api + "?u=п\xEF\xBF\xBD&sig=%",
       "https://h" + api + "?u=%D0%BF%EF%BF%BD&sig=%"},
      // A decoded "#" starts a fragment of the request, which is not sent.
      {"https://h/?u=a%23b&sig=s", "https://h" + api + "?u=a#b&sig=s", "https://h" + api + "?u=a"},
      // Skipped: no query, a key missing, case, no host, no URL at all.
      {"https://h/board", std::nullopt, std::nullopt},
      {"https://h/?u=1", std::nullopt, std::nullopt},
      {"https://h/?sig=1", std::nullopt, std::nullopt},
      {"https://h/?U=1&sig=2", std::nullopt, std::nullopt},
      {"https://h/#?u=1&sig=2", std::nullopt, std::nullopt},
      {"mailto:me@h?u=1&sig=2", std::nullopt, std::nullopt},
      {"board.tuvir.test/?u=1&sig=2", std::nullopt, std::nullopt},
      {"https://h:99999/?u=1&sig=2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto feed = feed_url(c.link);
    EXPECT_EQ(feed, c.feed) << c.link;
    if (!feed) continue;
    auto parsed = platform::Url::parse(*feed);
    ASSERT_TRUE(parsed.has_value()) << *feed;
    std::string sent(parsed->href());
    if (auto fragment = parsed->fragment()) sent.resize(sent.size() - fragment->size() - 1);
    EXPECT_EQ(sent, c.sent.value_or(*c.feed)) << c.link;
  }
}

TEST(FeedOptions, IntervalAndTimeoutAreWholeSeconds) {
  static_assert(std::is_same_v<decltype(POLL_INTERVAL), const std::chrono::seconds>);
  EXPECT_EQ(POLL_INTERVAL, 60s);
  EXPECT_EQ(HTTP_TIMEOUT, 20s);
  const auto options = feed_client_options([](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return "http://proxy:3128";
    return std::nullopt;
  });
  EXPECT_EQ(options.timeout, 20s);
  EXPECT_EQ(options.max_body, 1048576U);
  EXPECT_EQ(options.proxies.https, "http://proxy:3128");
  EXPECT_EQ(options.proxies.http, std::nullopt);
}

struct ProxyCase {
  std::map<std::string, std::string> env;
  platform::ProxySettings expected;
};

TEST(ProxySettings, TakenFromTheEnvironment) {
  const std::string a = "http://a:1", b = "http://b:2", c = "socks5://c:3";
  const std::vector<ProxyCase> cases = {
      {{}, {}},
      {{{"HTTP_PROXY", a}}, {a, std::nullopt, std::nullopt}},
      {{{"http_proxy", a}}, {a, std::nullopt, std::nullopt}},
      {{{"HTTP_PROXY", a}, {"http_proxy", b}}, {a, std::nullopt, std::nullopt}},
      {{{"https_proxy", b}}, {std::nullopt, b, std::nullopt}},
      {{{"HTTPS_PROXY", b}, {"https_proxy", a}}, {std::nullopt, b, std::nullopt}},
      // ALL_PROXY stands in for either, upper case first.
      {{{"ALL_PROXY", c}}, {c, c, std::nullopt}},
      {{{"all_proxy", c}, {"ALL_PROXY", a}}, {a, a, std::nullopt}},
      {{{"ALL_PROXY", c}, {"HTTPS_PROXY", b}}, {c, b, std::nullopt}},
      {{{"all_proxy", c}, {"http_proxy", a}}, {a, c, std::nullopt}},
      // An empty value is not set.
      {{{"HTTP_PROXY", ""}, {"http_proxy", a}, {"ALL_PROXY", ""}}, {a, std::nullopt, std::nullopt}},
      {{{"NO_PROXY", "localhost,.test"}, {"no_proxy", "x"}},
       {std::nullopt, std::nullopt, "localhost,.test"}},
      {{{"no_proxy", "*"}, {"HTTPS_PROXY", b}}, {std::nullopt, b, "*"}},
      // A CGI request: its "Proxy" header could arrive as HTTP_PROXY, so no proxy at all.
      {{{"REQUEST_METHOD", "GET"},
        {"HTTP_PROXY", a},
        {"HTTPS_PROXY", b},
        {"ALL_PROXY", c},
        {"NO_PROXY", "x"}},
       {}},
      {{{"REQUEST_METHOD", ""}, {"http_proxy", a}}, {}},
  };
  for (const auto& test : cases) {
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = test.env.find(std::string(name));
      if (it == test.env.end()) return std::nullopt;
      return it->second;
    };
    const auto got = platform::proxy_settings_from(env);
    std::string names;
    for (const auto& [k, v] : test.env) names += k + "=" + v + " ";
    EXPECT_EQ(got.http, test.expected.http) << names;
    EXPECT_EQ(got.https, test.expected.https) << names;
    EXPECT_EQ(got.no_proxy, test.expected.no_proxy) << names;
  }
}

}  // namespace
}  // namespace tuvir::app
