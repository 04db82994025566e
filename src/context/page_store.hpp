#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tuvir::context {

// One page of dist/: its path ("/" + the file's path inside dist/) and the whole file as one
// Brotli stream.
struct EmbeddedPage {
  std::string_view path;
  std::span<const std::uint8_t> bytes;
};

// The application's own pages, compressed inside the executable. Immutable; any thread.
class PageStore {
 public:
  // `pages` must outlive the store (the generated table is constant data).
  explicit PageStore(std::span<const EmbeddedPage> pages) : pages_(pages) {}

  // The pages compiled from dist/.
  [[nodiscard]] static PageStore embedded();

  // Called once when the event loop is ready; nothing to do.
  void setup() const {}

  // The decoded page whose path is exactly `key`, as a new buffer; nullopt for no such page or a
  // stream that does not decode. Decodes afresh on every call.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every entry with its compressed bytes.
  [[nodiscard]] std::span<const EmbeddedPage> list() const { return pages_; }

  // Script and style hashes for a content-security policy: none in this application.
  [[nodiscard]] std::vector<std::string_view> policy_hashes(std::string_view /*path*/) const {
    return {};
  }

 private:
  std::span<const EmbeddedPage> pages_;
};

}  // namespace tuvir::context
