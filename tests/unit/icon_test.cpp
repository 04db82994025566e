/*
 * Checks the embedded application icon in three ways. First, its PNG bytes, decoded through
 * gdk-pixbuf, must equal the raw 32×32 RGBA window icon exactly. Second, those PNG bytes must
 * match icons/32x32.png in the source tree and contain only IHDR, IDAT and IEND chunks. Third, the
 * raw pixels must show the expected rounded square, ring, disc and bar. decode_with_pixbuf drops
 * row padding so its output can be compared byte for byte with DEFAULT_WINDOW_ICON.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "context/icons.hpp"

namespace tuvir::context {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Deleter that lets std::unique_ptr drop a GObject reference, so every early return in
// decode_with_pixbuf still releases the loader.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Decodes with gdk-pixbuf, a decoder independent of the one the build uses.
Bytes decode_with_pixbuf(std::span<const std::uint8_t> png, int& width, int& height) {
  // The png loader is asked for by name rather than guessed from the bytes; a null loader fails
  // the test and yields an empty buffer.
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  EXPECT_TRUE(loader);
  if (!loader) return {};
  GError* error = nullptr;
  // Write and close report through the same GError; because && stops early, close runs only after
  // a successful write.
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader.get(), &error);
  if (!ok) {
    ADD_FAILURE() << (error ? error->message : "gdk-pixbuf failed");
    g_clear_error(&error);
    return {};
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  // Four channels of eight bits each means one byte per RGBA sample, the layout the row copy below
  // assumes.
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  width = gdk_pixbuf_get_width(pixbuf);
  height = gdk_pixbuf_get_height(pixbuf);
  // Rows can be padded, so the stride may exceed width × 4; only the first width × 4 bytes of each
  // row are copied. For 32 pixels that is 128 bytes a row and 4096 in all.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes out;
  for (int y = 0; y < height; ++y) {
    out.insert(out.end(), pixels + y * stride, pixels + y * stride + width * 4);
  }
  return out;
}

TEST(AppIcon, DecodedPngEqualsTheWindowIcon) {
  int width = 0;
  int height = 0;
  Bytes decoded = decode_with_pixbuf(APP_ICON_PNG, width, height);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  // 32 × 32 pixels × 4 bytes = 4096; the assertion is fatal, so a wrongly sized icon stops the
  // test before the byte comparison.
  ASSERT_EQ(DEFAULT_WINDOW_ICON.size(), 4096u);
  EXPECT_TRUE(std::ranges::equal(decoded, DEFAULT_WINDOW_ICON));
}

TEST(AppIcon, IsTheIconFileAsAnRgbaPngWithOneImageChunk) {
  // The embedded PNG must be the icon file from the source tree byte for byte, read in binary so
  // no line endings are changed.
  std::ifstream in(std::filesystem::path(TUVIR_SOURCE_DIR) / "icons/32x32.png", std::ios::binary);
  const Bytes file(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(std::ranges::equal(file, APP_ICON_PNG));

  // Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and header fields.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{APP_ICON_PNG[at]} << 24 | std::uint32_t{APP_ICON_PNG[at + 1]} << 16 |
           std::uint32_t{APP_ICON_PNG[at + 2]} << 8 | APP_ICON_PNG[at + 3];
  };
  std::vector<std::string> chunks;
  // Chunks start after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, that
  // many data bytes and a 4-byte CRC, so the next chunk starts 12 + length bytes on. The at + 8
  // bound keeps the length and type readable.
  for (std::size_t at = 8; at + 8 <= APP_ICON_PNG.size(); at += 12 + be32(at)) {
    chunks.emplace_back(reinterpret_cast<const char*>(&APP_ICON_PNG[at + 4]), 4);
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // IHDR data starts at offset 16, after the 8-byte signature and the chunk's length and type.
  // Width and height take 4 bytes each, followed by bit depth at 24 and colour type at 25; bytes
  // 26 and 27 are not checked, and interlace is at 28.
  EXPECT_EQ(be32(16), 32u);        // width
  EXPECT_EQ(be32(20), 32u);        // height
  EXPECT_EQ(APP_ICON_PNG[24], 8);  // bits per channel
  EXPECT_EQ(APP_ICON_PNG[25], 6);  // colour type RGBA
  EXPECT_EQ(APP_ICON_PNG[28], 0);  // not interlaced
}

TEST(AppIcon, ShowsTheAmberRingDiscAndBarOnARoundedInkSquare) {
  using Pixel = std::array<std::uint8_t, 4>;
  // Pixel at column x, row y, with rows of 32 pixels of 4 bytes: for example (16, 14) starts at
  // byte (14 × 32 + 16) × 4 = 1856.
  auto at = [](int x, int y) {
    auto p = DEFAULT_WINDOW_ICON.subspan((y * 32 + x) * 4, 4);
    return Pixel{p[0], p[1], p[2], p[3]};
  };
  // A loose amber test, red and alpha both above half, so anti-aliased edge pixels still count;
  // the exact kAmber value is checked only at chosen points.
  auto amber = [&](int x, int y) { return at(x, y)[0] > 0x80 && at(x, y)[3] > 0x80; };
  const Pixel kInk{0x0E, 0x11, 0x16, 0xFF};
  const Pixel kAmber{0xFF, 0xB0, 0x20, 0xFF};

  // The square is rounded, so all four corner pixels must be fully transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(at(x, y)[3], 0) << "corner " << x << "," << y << " is not transparent";
  }
  EXPECT_EQ(at(16, 1), kInk);
  EXPECT_EQ(at(1, 16), kInk);
  EXPECT_EQ(at(16, 14), kAmber) << "the disc";
  EXPECT_EQ(at(16, 23), kAmber) << "the bar";
  EXPECT_EQ(at(16, 24), kAmber) << "the bar";

  // Every pixel must equal its mirror at column 31 − x, and each row must contain amber exactly
  // when it lies between 6 and 24.
  for (int y = 0; y < 32; ++y) {
    bool any_amber = false;
    for (int x = 0; x < 32; ++x) {
      any_amber |= amber(x, y);
      EXPECT_EQ(at(x, y), at(31 - x, y)) << "not centred left to right at " << x << "," << y;
    }
    EXPECT_EQ(any_amber, y >= 6 && y <= 24) << "row " << y;
  }
  // Between the disc and the ring lies ink: a ring, not one large disc.
  EXPECT_EQ(at(16, 8), kInk);
  EXPECT_TRUE(amber(16, 6) && amber(16, 22));
}

}  // namespace
}  // namespace tuvir::context
