/*
 * Tests the percent encoder and decoder, the lossy UTF-8 repair and the form-urlencoded query
 * reader from url.hpp against literal inputs and expected outputs. The round-trip test ties the
 * encoder and decoder together over all byte values. The last test feeds `parse_form_urlencoded`
 * the query of a parsed `Url`, so keys are matched only after `+` and escapes are decoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace tuvir::platform {
namespace {

TEST(PercentEncodeUnreserved, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(percent_encode_unreserved("AZaz09-._~"), "AZaz09-._~");
  // `%` itself becomes `%25`, so decoding the output can never read it as the start of an escape;
  // hex digits come out upper-case.
  EXPECT_EQ(percent_encode_unreserved("a b+c&d=e/f?g#h%"), "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25");
  EXPECT_EQ(percent_encode_unreserved("а"), "%D0%B0");
  // The explicit length 2 keeps the embedded NUL, and 0xFF checks that bytes above 0x7F are
  // encoded as unsigned values.
  EXPECT_EQ(percent_encode_unreserved(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(percent_encode_unreserved(""), "");
}

TEST(PercentDecode, DecodesEscapesAndKeepsEverythingElse) {
  EXPECT_EQ(percent_decode("%41%2f%2F"), "A//");
  EXPECT_EQ(percent_decode("%D0%B0"), "а");
  // A malformed escape is kept as written: a lone `%`, one hex digit (`%4`), or non-hex digits
  // (`%zz`). In `%%41` the first `%` is kept and the second starts the valid escape `%41`.
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("a%4"), "a%4");
  EXPECT_EQ(percent_decode("%zz%%41"), "%zz%A");
  // `percent_decode` leaves `+` alone; turning `+` into a space is left to the form reader.
  EXPECT_EQ(percent_decode("+"), "+");
  EXPECT_EQ(percent_decode("%00"), std::string("\0", 1));
}

TEST(PercentEncoding, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(percent_decode(percent_encode_unreserved(all)), all);
}

// Replacement counts: a valid but truncated prefix (E2 82) is one subpart; ED A0 80 gives three
// because A0 cannot follow ED; C0 and F4 90 start no valid sequence, so each byte is replaced.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_lossy("ok ✓ 😀"), "ok ✓ 😀");
  EXPECT_EQ(utf8_lossy("\xff"), fffd);
  EXPECT_EQ(utf8_lossy("a\xe2\x82"), "a" + fffd);                        // truncated sequence: one
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), fffd + fffd + fffd);             // surrogate: three
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), fffd + fffd);                        // overlong
  EXPECT_EQ(utf8_lossy("\xf4\x90\x80\x80"), fffd + fffd + fffd + fffd);  // above U+10FFFF
  EXPECT_EQ(utf8_lossy("\xe2\x82z"), fffd + "z");
}

TEST(FormUrlencoded, ReadsPairsAsTheStandardDoes) {
  // Traced: the empty piece between `&&` and the trailing `&` add nothing; `sig` without `=` gets
  // an empty value; `+` becomes a space before decoding; `%3D=x=y` splits at the first `=` only;
  // the value `%` stays `%`; `%FF` decodes to an invalid byte and becomes U+FFFD.
  const QueryPairs expected = {{"u", "42"},  {"sig", ""}, {"a b", "c d"},
                               {"=", "x=y"}, {"+", "%"},  {"u", "\xEF\xBF\xBD"}};
  EXPECT_EQ(parse_form_urlencoded("u=42&&sig&a+b=c%20d&%3D=x=y&%2B=%&%75=%FF&"), expected);
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_TRUE(parse_form_urlencoded("&&&").empty());
  const QueryPairs empty_name = {{"", "v"}, {"", ""}};
  // A piece containing `=` is kept even when its name is empty.
  EXPECT_EQ(parse_form_urlencoded("=v&="), empty_name);
}

TEST(FormUrlencoded, ReadsTheQueryOfAParsedLink) {
  // The pasted-link check: keys are found in the query only after decoding.
  const auto link = Url::parse("https://h/b?%75=1&sig=a+b%2Bc#u=2");
  ASSERT_TRUE(link && link->query());
  const QueryPairs expected = {{"u", "1"}, {"sig", "a b+c"}};
  EXPECT_EQ(parse_form_urlencoded(*link->query()), expected);
}

}  // namespace
}  // namespace tuvir::platform
