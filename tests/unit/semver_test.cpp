/*
 * Checks SemanticVersion::parse against the Semantic Versioning grammar: valid texts must split
 * into major, minor, patch, pre-release and build parts exactly as listed, and invalid ones must
 * give an empty result. Both tests loop over a table and tag each failure with the input text.
 */
#include "context/semver.hpp"

#include <gtest/gtest.h>

namespace tuvir::context {
namespace {

TEST(SemanticVersion, ParsesValidVersions) {
  struct Case {
    std::string_view text;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1.0-x", {1, 0, 0, "alpha.1.0-x", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build metadata may have leading zeros
      {"1.0.0-a+b-c", {1, 0, 0, "a", "b-c"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    auto v = SemanticVersion::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(SemanticVersion, RejectsInvalidVersions) {
  // Leading zeros are rejected in numeric parts and in numeric pre-release identifiers but not in
  // build metadata; empty identifiers, stray spaces, a "v" prefix, a wrong part count and a second
  // "+" all fail, as does a value that does not fit in 64 bits.
  for (std::string_view text : {
           "",
           "0",
           "0.1",
           "0.1.0.0",
           "v0.1.0",
           " 0.1.0",
           "0.1.0 ",
           "01.1.0",
           "0.01.0",
           "0.1.00",
           "-1.0.0",
           "+1.0.0",
           "1..0",
           "1.0.",
           ".1.0",
           "a.b.c",
           "1.0.0-",
           "1.0.0+",
           "1.0.0-alpha..1",
           "1.0.0-01",
           "1.0.0-a_b",
           "1.0.0+a..b",
           "1.0.0+a+b",
           "18446744073709551616.0.0",  // one past the largest 64-bit number
       }) {
    EXPECT_FALSE(SemanticVersion::parse(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tuvir::context
