/*
 * Converts between PNG bytes and Image through libpng's simplified API. Decoding reads the header
 * and checks the size, then has libpng convert any input format to 8-bit RGBA into a buffer of
 * packed rows. Encoding measures the output first and then writes it.
 */
#include "shell/gtk/tray_image.hpp"

#include <png.h>

#include <cstddef>
#include <new>
#include <string>

namespace tuvir::shell::gtk {
namespace {

// A header may claim any size; refuse what no icon needs before allocating for it.
constexpr std::uint64_t kMaxPixelBytes = 256ull << 20;

std::string png_error(const png_image& image) {
  return std::string("bad PNG: ") + image.message;
}

}  // namespace

Expected<Image> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return error("bad PNG: no data");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return error(png_error(image));
  }
  image.format = PNG_FORMAT_RGBA;
  // Computed in 64 bits so width times height cannot wrap. 8192 by 8192 gives 268435456 bytes,
  // exactly the limit, which passes, while one more column fails.
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || bytes > kMaxPixelBytes) {
    png_image_free(&image);
    return error("bad PNG: image too large");
  }
  Image out;
  out.width = image.width;
  out.height = image.height;
  try {
    out.rgba.resize(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return error("bad PNG: out of memory");
  }
  // finish_read frees the decoder's state whatever the outcome.
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    return error(png_error(image));
  }
  return out;
}

Expected<std::vector<std::uint8_t>> encode_png(const Image& image) {
  // Rows are packed with no padding, so a 16 by 16 image must carry exactly 1024 bytes.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::uint64_t{image.width} * image.height * 4) {
    return error("image: pixel data does not match its size");
  }
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer the call only measures: size comes back as the bytes the PNG needs.
  if (png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return error(std::string("PNG encoding failed: ") + info.message);
  }
  std::vector<std::uint8_t> out;
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return error("PNG encoding failed: out of memory");
  }
  if (png_image_write_to_memory(&info, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return error(std::string("PNG encoding failed: ") + info.message);
  }
  // The second call sets size to the bytes actually written, which may be fewer than measured.
  out.resize(size);
  return out;
}

}  // namespace tuvir::shell::gtk
