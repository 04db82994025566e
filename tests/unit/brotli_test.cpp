/*
 * Tests brotli_decode against streams made by the reference Brotli encoder. The round-trip test
 * compresses each input and expects the exact bytes back. The rejection test feeds it an empty
 * input, every truncation, a trailing byte, plain text and a corrupted stream, and expects each to
 * fail. compress and bytes_of only build inputs.
 */
#include "platform/brotli.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tuvir::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& input) {
  // BrotliEncoderCompress reads size as the buffer's capacity and overwrites it with the bytes it
  // used, so the resize below trims to the stream's length.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(BrotliDecode, RoundTripsInputsOfEveryShape) {
  Bytes mixed;
  // Truncating the shifted product to a byte gives 70000 varied bytes for the poorly compressible
  // case.
  for (int i = 0; i < 70000; ++i) mixed.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
  const std::vector<std::pair<std::string_view, Bytes>> cases = {
      {"empty", {}},
      {"short text", bytes_of("<!DOCTYPE html><p>Привет</p>")},
      // Expands thousands of times over its compressed length: the buffer has to grow often.
      {"highly compressible", Bytes(1 << 20, 'a')},
      {"poorly compressible", mixed},
  };
  for (const auto& [name, input] : cases) {
    Bytes stream = compress(input);
    // An exactly sized copy lets the sanitizers catch a read past the end.
    auto decoded = brotli_decode(Bytes(stream.begin(), stream.end()));
    ASSERT_TRUE(decoded) << name;
    EXPECT_EQ(*decoded, input) << name;
  }
}

TEST(BrotliDecode, RejectsStreamsThatAreNotOneWholeStream) {
  Bytes stream = compress(bytes_of("<!DOCTYPE html><title>Тувир ОС</title><p>текст страницы</p>"));

  EXPECT_FALSE(brotli_decode({})) << "no bytes at all";
  // Every proper prefix, from one byte up to one short of the whole stream, must be refused, not
  // decoded as far as it goes.
  for (std::size_t n = 1; n < stream.size(); ++n) {
    EXPECT_FALSE(brotli_decode(Bytes(stream.begin(), stream.begin() + n))) << "cut to " << n;
  }
  Bytes trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing)) << "a byte after the end of the stream";

  EXPECT_FALSE(brotli_decode(bytes_of("<!DOCTYPE html>"))) << "plain text";
  Bytes corrupt = stream;
  // Only the first four bytes stay intact; every later byte becomes 0xff.
  std::fill(corrupt.begin() + 4, corrupt.end(), 0xff);
  EXPECT_FALSE(brotli_decode(corrupt)) << "garbage after the header";
}

}  // namespace
}  // namespace tuvir::platform
