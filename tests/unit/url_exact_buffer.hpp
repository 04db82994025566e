#pragma once

// Parser input copied into a heap buffer of exactly its size, so that AddressSanitizer reports
// any read past the end.

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/url/url.hpp"

namespace tuvir::platform::testing {

class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view s) : size_(s.size()), data_(new char[s.size()]) {
    if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
  }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

inline std::optional<Url> parse_exact(std::string_view input, const Url* base = nullptr) {
  const ExactBuffer buffer(input);
  return Url::parse(buffer.view(), base);
}

}  // namespace tuvir::platform::testing
