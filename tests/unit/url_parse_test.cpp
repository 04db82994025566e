/*
 * Checks `Url::parse` through `parse_exact`, which copies each input into a buffer of exactly its
 * size so that AddressSanitizer catches any read past the end. A table of `Components` rows is run
 * by one parameterised test that parses an optional base, then the input against that base, and
 * compares the serialised getters. Separate tests cover the raw record accessors, inputs that must
 * be rejected, and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"
#include "url_exact_buffer.hpp"

namespace tuvir::platform {
namespace {

using testing::parse_exact;

// One row: the input, a base URL to resolve it against, and the expected string of each getter.
struct Components {
  std::string_view input;
  std::string_view base;  // "" for none
  std::string_view href;
  std::string_view hostname;
  std::string_view port;
  std::string_view pathname;
  std::string_view search;
  std::string_view hash;
};

class UrlComponentsTest : public ::testing::TestWithParam<Components> {};

TEST_P(UrlComponentsTest, ParsesAsTheStandardDoes) {
  const Components& c = GetParam();
  std::optional<Url> base;
  // The base must parse first; a row whose base fails stops there rather than testing the input
  // without a base.
  if (!c.base.empty()) {
    base = parse_exact(c.base);
    ASSERT_TRUE(base) << c.base;
  }
  // `&*base` points into the optional, which outlives the parse call.
  const auto url = parse_exact(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(url) << c.input;
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->hostname(), c.hostname);
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->pathname(), c.pathname);
  EXPECT_EQ(url->search(), c.search);
  EXPECT_EQ(url->hash(), c.hash);
}

// Worked cases: an explicit default port 443 is dropped, and `08443` loses its leading zero.
// Internationalised hosts become Punycode. Hex `0x7F.1`, the single number 2130706433 (127·2^24 +
// 1) and octal `0177.0.0.01` all give 127.0.0.1. IPv6 is lower-cased and its longest zero run is
// compressed, so in `1:0:0:2:0:0:0:3` the three-zero run wins over the earlier two-zero run. Tabs
// and newlines inside the input are removed, and surrounding spaces are trimmed.
INSTANTIATE_TEST_SUITE_P(
    BoardLinksAndPages, UrlComponentsTest,
    ::testing::Values(
        // Upper-case scheme and host are normalised; the query is kept as written.
        Components{"HTTPS://DOSKA.Velmor.RU/b?u=42&sig=AbC", "",
                   "https://doska.velmor.ru/b?u=42&sig=AbC", "doska.velmor.ru", "", "/b",
                   "?u=42&sig=AbC", ""},
        Components{"https://h/b?u&sig", "", "https://h/b?u&sig", "h", "", "/b", "?u&sig", ""},
        Components{"https://h/b?%75&sig", "", "https://h/b?%75&sig", "h", "", "/b", "?%75&sig", ""},
        // Keys after "#" belong to the fragment.
        Components{"https://h/b#u&sig", "", "https://h/b#u&sig", "h", "", "/b", "", "#u&sig"},
        Components{"https://h:443/b", "", "https://h/b", "h", "", "/b", "", ""},
        Components{"https://h:08443/b", "", "https://h:8443/b", "h", "8443", "/b", "", ""},
        Components{"https://localhost", "", "https://localhost/", "localhost", "", "/", "", ""},
        Components{"https://пример.рф/b", "", "https://xn--e1afmkfd.xn--p1ai/b",
                   "xn--e1afmkfd.xn--p1ai", "", "/b", "", ""},
        Components{"https://Bücher.DE/", "", "https://xn--bcher-kva.de/", "xn--bcher-kva.de", "",
                   "/", "", ""},
        Components{"https://0x7F.1/", "", "https://127.0.0.1/", "127.0.0.1", "", "/", "", ""},
        Components{"https://2130706433/", "", "https://127.0.0.1/", "127.0.0.1", "", "/", "", ""},
        Components{"https://0177.0.0.01/", "", "https://127.0.0.1/", "127.0.0.1", "", "/", "", ""},
        Components{"https://[2001:DB8:0:0:0:0:0:1]:8080/", "", "https://[2001:db8::1]:8080/",
                   "[2001:db8::1]", "8080", "/", "", ""},
        Components{"https://[::ffff:192.168.0.1]/", "", "https://[::ffff:c0a8:1]/",
                   "[::ffff:c0a8:1]", "", "/", "", ""},
        Components{"https://[1:0:0:2:0:0:0:3]/", "", "https://[1:0:0:2::3]/", "[1:0:0:2::3]", "",
                   "/", "", ""},
        // The feed request: a space in the query is encoded, "&", "=", "+" and "%" are not.
        Components{"https://h/api/mac-notifications?u=1&sig=a b+%2F=", "",
                   "https://h/api/mac-notifications?u=1&sig=a%20b+%2F=", "h", "",
                   "/api/mac-notifications", "?u=1&sig=a%20b+%2F=", ""},
        Components{"  https://h/a\t/b\n  ", "", "https://h/a/b", "h", "", "/a/b", "", ""},
        // Relative page URLs against the local page origin.
        Components{"pomodoro.html?m=45", "tuvir://localhost",
                   "tuvir://localhost/pomodoro.html?m=45", "localhost", "", "/pomodoro.html",
                   "?m=45", ""},
        Components{"sticky.html?type=note&text=%D0%B0&target=t1", "tuvir://localhost/",
                   "tuvir://localhost/sticky.html?type=note&text=%D0%B0&target=t1", "localhost", "",
                   "/sticky.html", "?type=note&text=%D0%B0&target=t1", ""},
        Components{"tuvir://localhost/sticky.html?x=1", "", "tuvir://localhost/sticky.html?x=1",
                   "localhost", "", "/sticky.html", "?x=1", ""}));

// Worked cases: `%2E%2e` counts as a `..` segment. Special and non-special schemes encode
// different characters. In `web+demo:/.//not-a-host/`, the `/.` prefix keeps the path
// `//not-a-host/` from being read back as a host. In `file:`, `C|` becomes `C:`, and `..` never
// pops the drive letter. The host `localhost` is dropped from file URLs. The opaque `mailto:` path
// keeps its space.
INSTANTIATE_TEST_SUITE_P(
    PathsAndReferences, UrlComponentsTest,
    ::testing::Values(
        Components{"http://h/a/./b/../c/%2E%2e/d", "", "http://h/a/d", "h", "", "/a/d", "", ""},
        Components{"http://h/a/..", "", "http://h/", "h", "", "/", "", ""},
        Components{"http://h/p a\"<>`{}?q a\"'#f a\"`", "",
                   "http://h/p%20a%22%3C%3E%60%7B%7D?q%20a%22%27#f%20a%22%60", "h", "",
                   "/p%20a%22%3C%3E%60%7B%7D", "?q%20a%22%27", "#f%20a%22%60"},
        // Non-special: "'" stays in the query, "\" is no separator.
        Components{"foo://h/a\\b?'", "", "foo://h/a\\b?'", "h", "", "/a\\b", "?'", ""},
        Components{"../../x?y", "http://h/a/b/c", "http://h/x?y", "h", "", "/x", "?y", ""},
        Components{"//o:81/x", "http://h/a", "http://o:81/x", "o", "81", "/x", "", ""},
        Components{"#f", "http://h/a?q", "http://h/a?q#f", "h", "", "/a", "?q", "#f"},
        Components{"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/", "", "",
                   "//not-a-host/", "", ""},
        Components{"file:///C|/x/../../..", "", "file:///C:/", "", "", "/C:/", "", ""},
        Components{"file://LOCALHOST/etc", "", "file:///etc", "", "", "/etc", "", ""},
        Components{"mailto:a b@c", "", "mailto:a b@c", "", "", "a b@c", "", ""}));

// In the userinfo `p:w`, only the first `:` separates user from password, so the second is encoded
// as `%3A`. The host is lower-cased, and 8443 stays because it is not the default port.
TEST(UrlParse, ExposesRecordComponents) {
  const auto url = parse_exact("https://us%20er:p:w@Host:8443/p?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "p%3Aw");
  EXPECT_EQ(url->host(), "host:8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->origin(), "https://host:8443");
  // An empty query and fragment are present but serialise to nothing in the getters.
  EXPECT_EQ(url->query(), "");
  EXPECT_EQ(url->fragment(), "");
  EXPECT_EQ(url->search(), "");
  EXPECT_TRUE(url->has_host());
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  const auto plain = parse_exact("https://h/p");
  ASSERT_TRUE(plain);
  // Without `?` and `#`, `query()` and `fragment()` are `std::nullopt`, unlike the empty strings
  // above.
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_EQ(plain->port_number(), std::nullopt);

  const auto opaque = parse_exact("mailto:x@y");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_EQ(opaque->origin(), "null");
  // Non-special schemes such as `tuvir` give the opaque origin `"null"`; a `blob:` URL takes the
  // origin of the URL it wraps.
  EXPECT_EQ(parse_exact("tuvir://localhost/")->origin(), "null");
  EXPECT_EQ(parse_exact("blob:https://h:1/x")->origin(), "https://h:1");
}

TEST(UrlParse, RejectsWhatTheStandardRejects) {
  for (std::string_view input :
       {"", "не ссылка", "https://", "https://a b/", "https://h:65536/", "https://h:1x/",
        "https://[::1/", "https://[1::2::3]/", "https://1.2.3.256/", "https://1.2.3.4.5/",
        "https://xn--/", "https://a%00b/", "https://u@/", "//h/x", "ht tp://h/", "x"}) {
    EXPECT_FALSE(parse_exact(input)) << input;
  }
  const auto opaque_base = parse_exact("mailto:x");
  ASSERT_TRUE(opaque_base);
  // Against an opaque base only a fragment-only reference resolves; a relative path does not.
  EXPECT_FALSE(parse_exact("y", &*opaque_base));
  EXPECT_EQ(parse_exact("#y", &*opaque_base)->href(), "mailto:x#y");
}

TEST(UrlParse, InvalidUtf8BecomesEncodedReplacementCharacter) {
  // Invalid bytes in the path, query and fragment become U+FFFD, then are percent-encoded as
  // `%EF%BF%BD`, using the same counts as `utf8_lossy`: one for E2 82 and three for ED A0 80.
  const auto url = parse_exact("https://h/\xff?\xe2\x82#\xed\xa0\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // In the host, the same invalid byte makes the whole parse fail.
  EXPECT_FALSE(parse_exact("https://\xff/"));
}

}  // namespace
}  // namespace tuvir::platform
