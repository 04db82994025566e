/*
 * Tests navigation_allowed with a table of cases. A filter is consulted only for targets that
 * parse as URLs, and a filter that throws counts as a refusal. An empty filter allows any target,
 * even one that does not parse.
 */
#include "shell/navigation_check.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tuvir::shell {
namespace {

TEST(NavigationAllowed, WithAFilterOnlyParsedTargetsItAcceptsProceed) {
  std::vector<std::string> seen;
  // Records every href it is handed, so the test can check afterwards that unparsable targets
  // never reached it.
  const NavigationFilter board = [&](const platform::Url& target) {
    seen.emplace_back(target.href());
    return target.hostname() == "board.example.ru";
  };
  const NavigationFilter throws = [](const platform::Url&) -> bool {
    throw std::runtime_error("broken");
  };
  struct Case {
    const char* what;
    const NavigationFilter* filter;
    const char* target;
    bool allowed;
  };
  // Default-constructed, so it holds no callable; the last case shows that then even an unparsable
  // target is allowed.
  const NavigationFilter none;
  const Case cases[] = {
      {"accepted", &board, "https://board.example.ru/x", true},
      {"refused", &board, "https://evil.example.ru/", false},
      {"unparsable: bad port", &board, "https://board.example.ru:99999/", false},
      {"unparsable: bad IPv6", &board, "https://[::1/", false},
      {"unparsable: relative", &board, "/relative/path", false},
      {"unparsable: empty", &board, "", false},
      {"filter throws", &throws, "https://board.example.ru/", false},
      {"no filter: anything", &none, "https://[::1/", true},
  };
  // Each case carries a pointer to its own filter, so one loop runs them all.
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(*c.filter, c.target), c.allowed) << c.what;
  }
  // The filter sees only what parsed, as the parser writes it.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"https://board.example.ru/x", "https://evil.example.ru/"}));
}

}  // namespace
}  // namespace tuvir::shell
