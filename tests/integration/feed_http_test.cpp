// The feed against a real HTTPS server on loopback (tests/integration/feed_server.py) and a real
// proxy (tinyproxy), in a network namespace of its own where board.tuvir.test is 127.0.0.1 and
// the test CA is trusted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/board_link_store.hpp"
#include "app/notification_feed.hpp"
#include "app/notify_reader.hpp"
#include "memory_credential_store.hpp"
#include "platform/http_client.hpp"

namespace tuvir::app {

// Field by field, so a sticker with an empty target differs from one with no target at all, since
// `target` is compared as an optional; EXPECT_EQ on sticker vectors uses this.
bool operator==(const StickyRequest& a, const StickyRequest& b) {
  return a.kind == b.kind && a.text == b.text && a.target == b.target;
}

// googletest prints a failing sticker with this; a missing target shows as "(none)" so that it
// cannot be mistaken for an empty one.
void PrintTo(const StickyRequest& r, std::ostream* os) {
  *os << "{" << r.kind << ", " << r.text << ", " << r.target.value_or("(none)") << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

// The work folder shared with the server and the proxy; empty when TUVIR_E2E_WORK is unset, which
// SetUpTestSuite refuses.
std::string work_dir() {
  const char* work = std::getenv("TUVIR_E2E_WORK");
  return work != nullptr ? work : "";
}

// One JSON value per line; a missing file gives an empty list, and a line that is not JSON makes
// json::parse throw.
std::vector<json> read_log(const std::string& name) {
  std::vector<json> entries;
  std::ifstream in(work_dir() + "/" + name);
  for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
  return entries;
}

// The requests that the proxy took since `from` (a size of its log), without the HTTP version:
// "CONNECT host:port" for a tunnel, "GET http://..." for a forwarded request.
std::vector<std::string> proxy_legs(std::uintmax_t from) {
  // Reading starts at the size recorded in SetUp, so only lines written during the current case
  // are seen.
  std::ifstream in(work_dir() + "/tinyproxy.log");
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> legs;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("Request (file descriptor ");
    if (at == std::string::npos) continue;
    // The request follows "): ", e.g. "...Request (file descriptor 7): CONNECT
    // board.tuvir.test:443 HTTP/1.1" yields "CONNECT board.tuvir.test:443" once the last space
    // cuts off the version.
    const auto start = line.find("): ", at) + 3;
    legs.push_back(line.substr(start, line.rfind(' ') - start));
  }
  return legs;
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long status_kb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // std::stol skips the tab and spaces after the field name and stops at " kB", so "VmRSS:\t
    // 5120 kB" gives 5120.
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  // -1 when the field is absent, which the memory test's ASSERT_GT rejects.
  return -1;
}

// The lambda owns its copy of the map, and lookups are case-sensitive, so "HTTPS_PROXY" and
// "https_proxy" are separate names, as the proxy cases need.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class FeedHttp : public ::testing::Test {
 protected:
  // Starts the server once for the whole suite and waits for its "ready" line before any test
  // runs.
  static void SetUpTestSuite() {
    ASSERT_FALSE(work_dir().empty()) << "run through tests/e2e/support/isolated.sh";
    int to_server[2];
    int from_server[2];
    ASSERT_EQ(pipe(to_server), 0);
    ASSERT_EQ(pipe(from_server), 0);
    server_pid_ = fork();
    ASSERT_GE(server_pid_, 0);
    if (server_pid_ == 0) {
      // In the child, the pipes become stdin and stdout, and the parent's ends are closed.
      dup2(to_server[0], 0);
      dup2(from_server[1], 1);
      close(to_server[1]);
      close(from_server[0]);
      execlp(FEED_PYTHON, FEED_PYTHON, FEED_SERVER, work_dir().c_str(), nullptr);
      // Reached only if exec fails; _exit keeps the child from running the parent's tests.
      _exit(127);
    }
    // With the child's ends closed here, fgets sees end of file rather than hanging if the server
    // dies before writing.
    close(to_server[0]);
    close(from_server[1]);
    server_stdin_ = to_server[1];  // the server ends when this closes
    FILE* out = fdopen(from_server[0], "r");
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr) << "the server did not start";
    ASSERT_STREQ(line, "ready\n");
    // Closes from_server[0] as well; nothing more is read from the server.
    std::fclose(out);
  }

  static void TearDownTestSuite() {
    // Closing stdin first lets the server end, so waitpid below can return.
    if (server_stdin_ >= 0) close(server_stdin_);
    if (server_pid_ > 0) waitpid(server_pid_, nullptr, 0);
  }

  // Tests call this again between their cases, so each case starts with an empty link store, an
  // empty request log and a fresh proxy-log offset.
  void SetUp() override {
    app::testing::reset_board_link_store(store_);
    std::ofstream(work_dir() + "/requests.jsonl", std::ios::trunc);
    std::error_code error;
    // The error_code overload does not throw; a proxy log that does not exist yet counts as size
    // 0.
    proxy_log_start_ = std::filesystem::file_size(work_dir() + "/tinyproxy.log", error);
    if (error) proxy_log_start_ = 0;
  }

  [[nodiscard]] std::vector<std::string> proxy_legs() const {
    return tuvir::app::proxy_legs(proxy_log_start_);
  }

  // The board link that poll_once reads, stored in the in-memory credential store.
  void link(const std::string& text) { store_->items[{"ru.velmor.tuviros", "board_link"}] = text; }

  // One poll with a client built from `env`; the stickers it asks for.
  std::vector<StickyRequest> poll(const platform::EnvLookup& env = env_of({})) {
    // Each poll builds a new client, so no connection carries over between polls;
    // OneConnectionIsKeptForTheNextPoll reuses one client on purpose.
    auto client = platform::HttpClient::build(feed_client_options(env));
    // EXPECT rather than ASSERT because the helper returns a value; a failed build yields no
    // stickers.
    EXPECT_TRUE(client.has_value()) << client.error();
    std::vector<StickyRequest> shown;
    if (client) poll_once(*client, [&](const StickyRequest& r) { shown.push_back(r); });
    return shown;
  }

  static std::vector<StickyRequest> all_events() {
    // What the server's "events" reply must give, in order; the last has empty text and an empty,
    // present target.
    return {{"deadline", "Сдать отчёт", "t-1"}, {"note", "Заметка", "n-2"}, {"stale", "", ""}};
  }

  std::shared_ptr<tuvir::testing::MemoryCredentialStore> store_ =
      std::make_shared<tuvir::testing::MemoryCredentialStore>();
  std::uintmax_t proxy_log_start_ = 0;
  // Static so the static suite hooks can share them; -1 means the server was never started, and
  // TearDownTestSuite skips it.
  static inline pid_t server_pid_ = -1;
  static inline int server_stdin_ = -1;
};

TEST_F(FeedHttp, EachEventBecomesAStickerInOrder) {
  // Port, path and fragment of the link are not used; "+" is sent as %20, "%2B" as "+".
  link("  https://board.tuvir.test:9/board/x?sig=old&u=events&sig=s+1%2B2%26#frag \n");
  EXPECT_EQ(poll(), all_events());

  const auto requests = read_log("requests.jsonl");
  ASSERT_EQ(requests.size(), 1U);
  const json& r = requests[0];
  EXPECT_EQ(r["request_line"], "GET /api/mac-notifications?u=events&sig=s%201+2& HTTP/1.1");
  // Only the host and accept headers: no user agent, no accepted encodings, no cookies.
  EXPECT_EQ(r["headers"], json::parse(R"([["Host","board.tuvir.test"],["accept","*/*"]])"));
  // At least TLS 1.2, and HTTP/2 is not negotiated.
  EXPECT_THAT(r["tls"].get<std::string>(), ::testing::AnyOf("TLSv1.2", "TLSv1.3"));
  EXPECT_NE(r["alpn"], "h2");
}

TEST_F(FeedHttp, NothingIsShownForAFailedPoll) {
  struct Case {
    std::string u;
    bool asked;  // whether the request reached the server
  };
  // Each value of u names a server behaviour; in every case the request reaches the server and
  // still yields nothing.
  const std::vector<Case> cases = {
      {"404", true},   {"500", true},     {"301", true},  {"204", true},
      {"empty", true}, {"refused", true}, {"file", true}, {"chain11", true},
  };
  for (const auto& c : cases) {
    SetUp();
    link("https://board.tuvir.test/?u=" + c.u + "&sig=s");
    EXPECT_THAT(poll(), IsEmpty()) << c.u;
    EXPECT_EQ(!read_log("requests.jsonl").empty(), c.asked) << c.u;
  }
}

TEST_F(FeedHttp, NoRequestWithoutAUsableLink) {
  for (const std::string text :
       {"", "   ", "https://board.tuvir.test/?u=events", "https://board.tuvir.test/?sig=s",
        "not a link", "mailto:board.tuvir.test?u=events&sig=s"}) {
    SetUp();
    link(text);
    EXPECT_THAT(poll(), IsEmpty()) << text;
    EXPECT_THAT(read_log("requests.jsonl"), IsEmpty()) << text;
  }
}

TEST_F(FeedHttp, RedirectsAreFollowedUpToTen) {
  // chain10 comes last, so the log read after the loop holds only its requests: ten redirects plus
  // the final reply make 11.
  for (const std::string u : {"redirect", "to-http", "chain10"}) {
    SetUp();
    link("https://board.tuvir.test/?u=" + u + "&sig=s");
    EXPECT_EQ(poll(), all_events()) << u;
  }
  // chain10: ten redirects, then the reply.
  EXPECT_EQ(read_log("requests.jsonl").size(), 11U);
}

TEST_F(FeedHttp, ClientReportsStatusWithoutBodyAndRefusesOtherSchemes) {
  auto client = platform::HttpClient::build(feed_client_options(env_of({})));
  ASSERT_TRUE(client.has_value()) << client.error();
  auto missing = client->get("https://board.tuvir.test/api/mac-notifications?u=404&sig=s");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  // A 404 is a response rather than an error, and its body is left empty.
  EXPECT_EQ(missing->body, "");

  auto ok = client->get("https://board.tuvir.test/api/mac-notifications?u=events&sig=s#x");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(parse_notify_response(ok->body).has_value());

  // A redirect to a file is not followed, and no other scheme is fetched at all.
  EXPECT_FALSE(client->get("https://board.tuvir.test/api/mac-notifications?u=file&sig=s"));
  EXPECT_FALSE(client->get("file://" + work_dir() + "/events.json"));
  EXPECT_FALSE(client->get("ftp://board.tuvir.test/events.json"));
  // A port above 65535 fails without a request.
  EXPECT_FALSE(client->get("https://board.tuvir.test:99999/"));
}

TEST_F(FeedHttp, OneConnectionIsKeptForTheNextPoll) {
  link("https://board.tuvir.test/?u=events&sig=s");
  auto client = platform::HttpClient::build(feed_client_options(env_of({})));
  ASSERT_TRUE(client.has_value()) << client.error();
  std::vector<StickyRequest> shown;
  for (int i = 0; i < 2; ++i)
    poll_once(*client, [&](const StickyRequest& r) { shown.push_back(r); });
  // Three events from each of the two polls; the server gives both requests the same "conn", so
  // the connection was kept.
  EXPECT_EQ(shown.size(), 6U);
  const auto requests = read_log("requests.jsonl");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0]["conn"], requests[1]["conn"]);
}

TEST_F(FeedHttp, ProxiesComeFromTheGivenEnvironmentOnly) {
  link("https://board.tuvir.test/?u=events&sig=s");
  // libcurl's own reading of the environment would use these dead proxies.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  EXPECT_EQ(poll(), all_events());
  EXPECT_THAT(proxy_legs(), IsEmpty());

  SetUp();
  EXPECT_EQ(poll(env_of({{"HTTPS_PROXY", "http://127.0.0.1:3128"}})), all_events());
  EXPECT_THAT(proxy_legs(), ElementsAre("CONNECT board.tuvir.test:443"));

  SetUp();
  // A dead proxy taken from the given environment does make the poll fail.
  EXPECT_THAT(poll(env_of({{"HTTPS_PROXY", "http://127.0.0.1:1"}})), IsEmpty());

  SetUp();
  // When REQUEST_METHOD is present, HTTPS_PROXY is not used, so the dead proxy is bypassed.
  EXPECT_EQ(poll(env_of({{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"REQUEST_METHOD", "GET"}})),
            all_events());
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
}

TEST_F(FeedHttp, EachRequestOfARedirectChainTakesTheProxyOfItsScheme) {
  // https, then a redirect to http.
  const std::string proxy = "http://127.0.0.1:3128";
  const std::string tunnel = "CONNECT board.tuvir.test:443";
  const std::string forward = "GET http://board.tuvir.test/api/x?u=events";
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> legs;  // through the proxy
  };
  // to-http starts over https and is redirected to http: HTTPS_PROXY tunnels only the first leg,
  // HTTP_PROXY forwards only the second, ALL_PROXY covers both, and a matching NO_PROXY (in either
  // case) sends both legs direct.
  const std::vector<Case> cases = {
      {{{"HTTPS_PROXY", proxy}}, {tunnel}},
      {{{"https_proxy", proxy}}, {tunnel}},
      {{{"HTTP_PROXY", proxy}}, {forward}},
      {{{"http_proxy", proxy}}, {forward}},
      {{{"ALL_PROXY", proxy}}, {tunnel, forward}},
      {{{"all_proxy", proxy}}, {tunnel, forward}},
      {{{"NO_PROXY", "board.tuvir.test"}}, {}},
      {{{"ALL_PROXY", proxy}, {"no_proxy", "board.tuvir.test"}}, {}},
      {{{"HTTP_PROXY", proxy}, {"NO_PROXY", "other.test"}}, {forward}},
  };
  for (const auto& c : cases) {
    SetUp();
    link("https://board.tuvir.test/?u=to-http&sig=s");
    std::string names;
    // Only for failure messages; std::map lists the names sorted.
    for (const auto& [name, value] : c.env) names += name + " ";
    EXPECT_EQ(poll(env_of(c.env)), all_events()) << names;
    EXPECT_EQ(proxy_legs(), c.legs) << names;
    EXPECT_EQ(read_log("requests.jsonl").size(), 2U) << names;
  }
}

TEST_F(FeedHttp, ABodyOverOneMebibyteIsRefused) {
  struct Case {
    std::string u;
    bool shown;
  };
  // 1048576 bytes is exactly one mebibyte and passes, and one byte more is refused, whether the
  // length is declared up front or the body comes chunked.
  const std::vector<Case> cases = {
      {"pad-1048576-length", true},
      {"pad-1048577-length", false},
      {"pad-1048576-chunked", true},
      {"pad-1048577-chunked", false},
  };
  for (const auto& c : cases) {
    SetUp();
    link("https://board.tuvir.test/?u=" + c.u + "&sig=s");
    EXPECT_EQ(poll(), c.shown ? all_events() : std::vector<StickyRequest>{}) << c.u;
  }
  auto client = platform::HttpClient::build(feed_client_options(env_of({})));
  ASSERT_TRUE(client.has_value()) << client.error();
  auto over = client->get("https://board.tuvir.test/api/mac-notifications?u=pad-1048577-length");
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over.error(), ::testing::HasSubstr("1048576"));
}

TEST_F(FeedHttp, ANeverEndingBodyEndsAtTheCapAndLeavesNoMemoryBehind) {
  link("https://board.tuvir.test/?u=events&sig=s");
  // This warm-up poll keeps those allocations out of the baseline.
  ASSERT_EQ(poll(), all_events());  // the TLS library's first-use allocations come before
  const long start_kb = status_kb("VmRSS:");
  ASSERT_GT(start_kb, 0);
  // On Linux, writing "5" to clear_refs resets VmHWM to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here

  SetUp();
  link("https://board.tuvir.test/?u=endless&sig=s");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THAT(poll(), IsEmpty());
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::seconds(19)) << "ended by the cap, not by the time limit";
  const long peak_kb = status_kb("VmHWM:");
  // Peak growth must stay under 10 MiB (10 * 1024 kB) while the body never ends.
  EXPECT_LT(peak_kb - start_kb, 10 * 1024) << "from " << start_kb << " kB";
}

TEST_F(FeedHttp, OnlyTheChunkedTransferCodingIsAccepted) {
  struct Case {
    std::string codings;  // "." for ", "
    bool shown;
  };
  const std::vector<Case> cases = {
      {"chunked", true},       {"Chunked", true},          {"gzip", false},
      {"gzip.chunked", false}, {"deflate.chunked", false}, {"chunked.gzip", false},
  };
  for (const auto& c : cases) {
    SetUp();
    link("https://board.tuvir.test/?u=te-" + c.codings + "&sig=s");
    EXPECT_EQ(poll(), c.shown ? all_events() : std::vector<StickyRequest>{}) << c.codings;
  }
}

TEST_F(FeedHttp, ContentCodingsAreNeverUndone) {
  auto client = platform::HttpClient::build(feed_client_options(env_of({})));
  ASSERT_TRUE(client.has_value()) << client.error();
  auto reply = client->get("https://board.tuvir.test/api/mac-notifications?u=gzip-content");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  std::ifstream in(work_dir() + "/events.json.gz", std::ios::binary);
  const std::string gzipped((std::istreambuf_iterator<char>(in)), {});
  // The body arrives byte for byte as the gzip file, not inflated, and polling that reply shows
  // nothing.
  EXPECT_EQ(reply->body, gzipped);
  link("https://board.tuvir.test/?u=gzip-content&sig=s");
  EXPECT_THAT(poll(), IsEmpty());
}

TEST_F(FeedHttp, ANumberTooLargeForADoubleUnderAnUnknownKeyIsSkipped) {
  link("https://board.tuvir.test/?u=huge-number&sig=s");
  // One unreadable number under a key the feed does not use leaves the three events intact.
  EXPECT_EQ(poll(), all_events());
}

// Slow: waits for the whole 20 s timeout once.
TEST_F(FeedHttp, SlowStalledBodyEndsThePollAtTheTimeout) {
  link("https://board.tuvir.test/?u=stall&sig=s");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THAT(poll(), IsEmpty());
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
  // A window around the 20 s timeout; the single logged request shows nothing was retried.
  EXPECT_GE(took.count(), 19.0);
  EXPECT_LE(took.count(), 23.0);
  EXPECT_EQ(read_log("requests.jsonl").size(), 1U);
}

}  // namespace
}  // namespace tuvir::app
