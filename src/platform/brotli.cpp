/*
 * Decodes a whole Brotli stream held in memory with one streaming decoder, whose instance a
 * unique_ptr destroys on every return. The output buffer starts at the input's size, doubles each
 * time the decoder reports it full, and is cut to the bytes written once the stream ends. Corrupt
 * data, a truncated stream or bytes after its end all give nullopt.
 */
#include "platform/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace tuvir::platform {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Pages compress to about half their size, so the compressed length is a fair first guess.
  std::vector<std::uint8_t> out(stream.size());
  std::size_t used = 0;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t available_out = out.size() - used;
    // Taken from data() on every pass, since the resize below may move the buffer.
    std::uint8_t* next_out = out.data() + used;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    used = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input still unread means bytes follow the stream's end.
        if (available_in != 0) return std::nullopt;
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Example: a 1000-byte stream gets 1000 bytes of room, and a 3500-byte page grows it to
        // 2000, then 4000, before it is cut to 3500.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: the stream ended early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace tuvir::platform
