/*
 * Checks `UrlPattern::compile`, which returns an optional pattern, and `UrlPattern::matches` on
 * parsed `Url`s. The helper `covers` parses each sample URL first, so the tests exercise the
 * pattern only on the normalised record (lower-cased host, default port removed). Tests cover
 * exact hosts, subdomain wildcards, path rules and patterns that must not compile.
 */
#include "platform/url/url_pattern.hpp"

#include <gtest/gtest.h>

namespace tuvir::platform {
namespace {

// A sample that fails to parse is reported as a test failure and then counts as no match, so a
// typo in test data is not mistaken for a correct rejection.
bool covers(const UrlPattern& pattern, std::string_view url) {
  const auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return parsed && pattern.matches(*parsed);
}

TEST(UrlPattern, BoardSitePatternTakesAnyPathQueryAndFragmentOnTheDefaultPort) {
  const auto board = UrlPattern::compile("https://doska.velmor.ru/*");
  ASSERT_TRUE(board);
  // The default port written as `:443`, upper-case host letters and userinfo all still match.
  for (std::string_view url :
       {"https://doska.velmor.ru/", "https://doska.velmor.ru", "https://DOSKA.velmor.ru:443/x/y",
        "https://doska.velmor.ru/b?u=1&sig=2#t", "https://user:pw@doska.velmor.ru/"}) {
    EXPECT_TRUE(covers(*board, url)) << url;
  }
  // The scheme, a non-default port and the whole host must match: a parent host, a subdomain, a
  // longer suffix and a host with extra trailing characters are all refused.
  for (std::string_view url :
       {"http://doska.velmor.ru/", "https://doska.velmor.ru:8443/", "https://velmor.ru/",
        "https://a.doska.velmor.ru/", "https://doska.velmor.ru.evil.com/", "wss://doska.velmor.ru/",
        "https://doska.velmor.rux/"}) {
    EXPECT_FALSE(covers(*board, url)) << url;
  }
}

TEST(UrlPattern, SubdomainWildcardNeedsTheDotBeforeTheDomain) {
  const auto sub = UrlPattern::compile("https://*.velmor.ru/*");
  ASSERT_TRUE(sub);
  for (std::string_view url : {"https://doska.velmor.ru/", "https://a.b.velmor.ru/x?y"}) {
    EXPECT_TRUE(covers(*sub, url)) << url;
  }
  // `*.` matches one or more labels (`a.b`) but needs the dot, so the bare domain and
  // `evilvelmor.ru` fail.
  for (std::string_view url :
       {"https://velmor.ru/", "https://evilvelmor.ru/", "https://a.velmor.ru:444/",
        "http://a.velmor.ru/", "https://a.velmor.ru.com/"}) {
    EXPECT_FALSE(covers(*sub, url)) << url;
  }
}

TEST(UrlPattern, OmittedOrRootPathTakesAnyPathAndLiteralPathsMatchExactly) {
  for (std::string_view text : {"https://h", "https://h/"}) {
    const auto any = UrlPattern::compile(text);
    ASSERT_TRUE(any) << text;
    EXPECT_TRUE(covers(*any, "https://h/a/b"));
  }
  const auto docs = UrlPattern::compile("https://h/docs/*");
  ASSERT_TRUE(docs);
  EXPECT_TRUE(covers(*docs, "https://h/docs/x"));
  EXPECT_FALSE(covers(*docs, "https://h/doc"));
  const auto exact = UrlPattern::compile("https://h/a");
  ASSERT_TRUE(exact);
  EXPECT_TRUE(covers(*exact, "https://h/a?q"));
  EXPECT_FALSE(covers(*exact, "https://h/a/b"));
}

TEST(UrlPattern, RejectsWhatItCannotReadExactly) {
  // Rejected are: a missing scheme or `//`, a missing host, a port, a bare `*` host, named or
  // regex groups, a query in the pattern, and a scheme starting with a digit.
  for (std::string_view text :
       {"", "doska.velmor.ru/*", "https:doska", "://h/*", "https://", "https://h:8443/*",
        "https://*/*", "https://h/:id", "https://h/*?q=1", "https://(a|b).ru/*", "1http://h/*"}) {
    EXPECT_FALSE(UrlPattern::compile(text)) << text;
  }
}

}  // namespace
}  // namespace tuvir::platform
