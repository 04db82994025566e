// PNG decoding for the tray and window icons, and the encoding that writes the tray's picture.

#include "shell/gtk/tray_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/gtk/tray.hpp"

namespace tuvir::shell::gtk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2 × 2, colour type 6: opaque red, green at alpha 128, a transparent pixel that keeps its
// colour (10, 20, 30), opaque white.
const Bytes kRgba2x2 = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                        0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00,
                        0x19, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                        0x9f, 0xe1, 0x04, 0x43, 0x03, 0x03, 0x97, 0x88, 0x1c, 0xc3, 0x7f, 0x20,
                        0x00, 0x00, 0x38, 0xd9, 0x07, 0x7f, 0xe2, 0x98, 0x53, 0xbc, 0x00, 0x00,
                        0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// 3 × 1, colour type 3: palette red, green, blue; tRNS gives red 255 and green 64, blue none.
const Bytes kPalette3x1 = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x08, 0x03, 0x00, 0x00, 0x00, 0x2c,
    0x3e, 0xe4, 0x86, 0x00, 0x00, 0x00, 0x09, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x00,
    0xff, 0x00, 0x00, 0x00, 0xff, 0x2d, 0x4a, 0xcd, 0x8a, 0x00, 0x00, 0x00, 0x02, 0x74, 0x52,
    0x4e, 0x53, 0xff, 0x40, 0x93, 0x6b, 0x71, 0xda, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41,
    0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x64, 0x02, 0x00, 0x00, 0x08, 0x00, 0x04, 0x36, 0xe0,
    0xb0, 0xa6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// 2 × 1, colour type 0 (grey, no alpha): 0 and 200.
const Bytes kGray2x1 = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                        0x08, 0x00, 0x00, 0x00, 0x00, 0xd1, 0x49, 0x20, 0x56, 0x00, 0x00, 0x00,
                        0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x38, 0x01, 0x00,
                        0x00, 0xcb, 0x00, 0xc9, 0x69, 0xc8, 0xc3, 0x6c, 0x00, 0x00, 0x00, 0x00,
                        0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A valid header that claims 65536 × 65536 pixels (16 GiB decoded) over a few bytes of data.
const Bytes kHugeHeader = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                           0x49, 0x48, 0x44, 0x52, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                           0x08, 0x06, 0x00, 0x00, 0x00, 0x6c, 0x84, 0x30, 0xe3, 0x00, 0x00, 0x00,
                           0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x80, 0x02, 0x00,
                           0x00, 0x09, 0x00, 0x01, 0xfb, 0x52, 0xb8, 0xa9, 0x00, 0x00, 0x00, 0x00,
                           0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// One decoding case: the PNG bytes and the width, height and row-by-row RGBA bytes (four per
// pixel) that decoding them must give; name becomes the test's suffix.
struct DecodeCase {
  std::string name;
  Bytes png;
  std::uint32_t width;
  std::uint32_t height;
  Bytes rgba;
};

// Empty fixture whose only job is to carry a DecodeCase into each instantiated test.
class ImageFromPng : public testing::TestWithParam<DecodeCase> {};

TEST_P(ImageFromPng, DecodesToStraightRgba) {
  const DecodeCase& c = GetParam();
  // An exactly sized copy, so that a read past the end shows under AddressSanitizer.
  const Bytes exact(c.png.begin(), c.png.end());
  auto image = Tray::image_from_png(exact);
  // The streamed error() is only evaluated when the assertion fails, that is when there is no
  // value, so it never reads an absent error.
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  // A whole-vector comparison, so it also catches extra or missing bytes. For the 2 × 2 case that
  // is 16 bytes, and the green pixel must stay (0, 200, 0, 128) rather than having its colour
  // scaled by alpha.
  EXPECT_EQ(image->rgba, c.rgba);
}

// The lambda turns each case's name into the test name, so names must stay unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFromPng,
    testing::Values(
        DecodeCase{"rgba_not_premultiplied",
                   kRgba2x2,
                   2,
                   2,
                   {255, 0, 0, 255, 0, 200, 0, 128, 10, 20, 30, 0, 255, 255, 255, 255}},
        DecodeCase{"palette_with_transparency",
                   kPalette3x1,
                   3,
                   1,
                   {255, 0, 0, 255, 0, 255, 0, 64, 0, 0, 255, 255}},
        DecodeCase{"grey_gains_opaque_alpha", kGray2x1, 2, 1, {0, 0, 0, 255, 200, 200, 200, 255}}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return p.param.name; });

// Takes the bytes by value, so the shared constant stays intact; at() throws std::out_of_range if
// the index is past the end.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

struct RefuseCase {
  std::string name;
  Bytes png;
};

// Empty fixture that carries a RefuseCase into each instantiated test.
class ImageFromPngRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(ImageFromPngRefuses, WithAnError) {
  const Bytes exact(GetParam().png.begin(), GetParam().png.end());
  auto image = Tray::image_from_png(exact);
  // The message is built only when the assertion fails, which means a value is present, so
  // dereferencing image there is reached only in that case.
  ASSERT_FALSE(image.has_value()) << "decoded " << image->width << "x" << image->height;
  // A refusal must explain itself; an empty error string counts as a failure.
  EXPECT_FALSE(image.error().empty());
}

// The three cut cases truncate the valid 2 × 2 file after 8, 20 and 50 bytes, so the decoder must
// notice input that ends at each of these points rather than read on.
INSTANTIATE_TEST_SUITE_P(
    Garbage, ImageFromPngRefuses,
    testing::Values(RefuseCase{"empty", {}},
                    RefuseCase{"text", {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g'}},
                    RefuseCase{"signature_only", Bytes(kRgba2x2.begin(), kRgba2x2.begin() + 8)},
                    RefuseCase{"cut_inside_header", Bytes(kRgba2x2.begin(), kRgba2x2.begin() + 20)},
                    RefuseCase{"cut_inside_image_data",
                               Bytes(kRgba2x2.begin(), kRgba2x2.begin() + 50)},
                    // A flipped bit in the header's width breaks its checksum.
                    RefuseCase{"header_checksum_wrong", with_byte(kRgba2x2, 19, 0x03)},
                    RefuseCase{"image_data_corrupt", with_byte(kRgba2x2, 45, 0x00)},
                    RefuseCase{"size_beyond_any_icon", kHugeHeader}),
    [](const testing::TestParamInfo<RefuseCase>& p) { return p.param.name; });

TEST(EncodePng, RoundTripsThroughTheDecoder) {
  Image image{.rgba = {}, .width = 5, .height = 3};
  // 5 × 3 gives 15 pixels and 60 bytes; every product stays below 256, so the casts never wrap.
  // Pixel 0 is (0, 255, 7, 0), a coloured pixel at alpha 0, so the round trip also checks that
  // colour under full transparency survives.
  for (std::uint32_t i = 0; i < image.width * image.height; ++i) {
    image.rgba.insert(image.rgba.end(),
                      {static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i), 7,
                       static_cast<std::uint8_t>(i * 16)});
  }
  // The encoder's output is fed straight back into decode_png, so this test checks the two against
  // each other, not against a fixed byte sequence.
  auto png = encode_png(image);
  ASSERT_TRUE(png.has_value()) << png.error();
  auto back = decode_png(*png);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, image.width);
  EXPECT_EQ(back->height, image.height);
  EXPECT_EQ(back->rgba, image.rgba);
}

// The first image has a zero size, the second has 15 bytes where 2 × 2 needs 16, and the third has
// 16 bytes where 2 × 3 needs 24.
TEST(EncodePng, RefusesPixelsThatDoNotMatchTheSize) {
  for (const Image& bad : {Image{.rgba = {}, .width = 0, .height = 0},
                           Image{.rgba = Bytes(15, 0), .width = 2, .height = 2},
                           Image{.rgba = Bytes(16, 0), .width = 2, .height = 3}}) {
    // The size is streamed so that a failure shows which of the three images was accepted.
    EXPECT_FALSE(encode_png(bad).has_value()) << bad.width << "x" << bad.height;
  }
}

}  // namespace
}  // namespace tuvir::shell::gtk
