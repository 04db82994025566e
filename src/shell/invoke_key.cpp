/*
 * Makes the run's invoke key from 16 bytes of getrandom, written as 32 lower-case hex characters.
 * Checks a given key against it by folding every byte pair's XOR into one value, so the loop reads
 * the whole length wherever the first difference lies.
 */
#include "shell/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tuvir::shell {

Expected<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error(std::string("no random bytes for the invoke key: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  return key;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // An empty expected key matches nothing, not even an empty given one.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    differ |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return differ == 0;
}

}  // namespace tuvir::shell
