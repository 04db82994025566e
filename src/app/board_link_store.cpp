#include "app/board_link_store.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "app/texts.hpp"

namespace tuvir::app {

namespace {

constexpr std::string_view kService = "ru.velmor.tuviros";
constexpr std::string_view kAccount = "board_link";

// Every field is written and read only under `lock`.
struct BoardLinkCache {
  std::mutex lock;
  bool poisoned = false;
  std::optional<std::string> link;
  // Stores change the item some time after the cache: from a store's start until its write has
  // ended, the item may still hold the link it replaces. Each store bumps the generation as it
  // starts and as it ends, so that a load which read the item meanwhile can tell.
  std::uint64_t generation = 0;
  int stores_running = 0;
};

std::once_flag cache_once;
BoardLinkCache* BOARD_LINK_CACHE = nullptr;

// Never destroyed: a worker thread may still load the link while the process exits.
void init_board_link_cache() {
  BOARD_LINK_CACHE = new BoardLinkCache();
}

BoardLinkCache& board_link_cache() {
  std::call_once(cache_once, init_board_link_cache);
  return *BOARD_LINK_CACHE;
}

// Holds the cache lock; a holder that is left by an exception marks the cache as unusable, since
// the cached link may then be half replaced.
class CacheGuard {
 public:
  explicit CacheGuard(BoardLinkCache& cache)
      : cache_(cache), lock_(cache.lock), exceptions_(std::uncaught_exceptions()) {}
  ~CacheGuard() {
    if (std::uncaught_exceptions() > exceptions_) cache_.poisoned = true;
  }
  CacheGuard(const CacheGuard&) = delete;
  CacheGuard& operator=(const CacheGuard&) = delete;

  [[nodiscard]] bool usable() const { return !cache_.poisoned; }
  std::optional<std::string>& link() { return cache_.link; }

  [[nodiscard]] std::uint64_t generation() const { return cache_.generation; }
  // No store has started or ended since `generation`, and none is running.
  [[nodiscard]] bool settled_since(std::uint64_t generation) const {
    return cache_.generation == generation && cache_.stores_running == 0;
  }
  void store_starts() {
    ++cache_.generation;
    ++cache_.stores_running;
  }
  void store_ends() {
    ++cache_.generation;
    --cache_.stores_running;
  }

 private:
  BoardLinkCache& cache_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

std::atomic<std::shared_ptr<platform::CredentialStore>> installed_store;

std::shared_ptr<platform::CredentialStore> credential_store() {
  auto store = installed_store.load();
  if (store) return store;
  static const std::shared_ptr<platform::CredentialStore> system = platform::secret_service_store();
  std::shared_ptr<platform::CredentialStore> expected;
  installed_store.compare_exchange_strong(expected, system);
  return installed_store.load();
}

std::expected<std::unique_ptr<platform::CredentialEntry>, platform::SecretError>
board_link_entry() {
  return credential_store()->make_entry(kService, kAccount);
}

// A store from its cache update to the end of its write. The cached link is replaced at the
// start; an exception on the way (out of memory) poisons the cache and is dropped here, as the
// stored item stays the truth.
class StoreUnderWay {
 public:
  explicit StoreUnderWay(std::string_view trimmed) {
    try {
      CacheGuard guard(board_link_cache());
      guard.store_starts();
      counted_ = true;
      if (!guard.usable()) return;
      if (trimmed.empty()) {
        guard.link().reset();
      } else {
        guard.link() = std::string(trimmed);
      }
    } catch (...) {
    }
  }
  ~StoreUnderWay() {
    if (!counted_) return;
    CacheGuard guard(board_link_cache());
    guard.store_ends();
  }
  StoreUnderWay(const StoreUnderWay&) = delete;
  StoreUnderWay& operator=(const StoreUnderWay&) = delete;

 private:
  bool counted_ = false;
};

// The cached link; on a miss, `generation` is where the load's read of the item starts.
std::optional<std::string> cached_link(std::uint64_t& generation) {
  try {
    CacheGuard guard(board_link_cache());
    if (!guard.usable()) return std::nullopt;
    generation = guard.generation();
    return guard.link();
  } catch (...) {
    return std::nullopt;
  }
}

// Ends a load that read `read` from the item (nullopt for none or a failed read) after a miss at
// `generation`, and gives what the load returns. A store that overlapped the read makes the read
// worthless: the item may have held the link that store replaces, while the cache already holds
// the store's own link (or none), which is newer than anything the read can have seen. So the
// load then answers from the cache, and fills nothing.
std::optional<std::string> finish_load(std::uint64_t generation, std::optional<std::string> read) {
  bool overlapped = false;
  try {
    CacheGuard guard(board_link_cache());
    if (!guard.usable()) return read;
    if (!guard.settled_since(generation)) {
      overlapped = true;
      return guard.link();
    }
    // Absence is never cached: a link stored meanwhile (by another run) is found on the next
    // load.
    if (read) guard.link() = *read;
    return read;
  } catch (...) {
    // The cache is poisoned now; a read that a store overlapped is still not worth returning.
    if (overlapped) return std::nullopt;
    return read;
  }
}

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed character that starts at `at`, with its length; anything else gives
// length 0 (never white space, so trimming stops there).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  if (b < 0x80) return {b, 1};
  std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() - at < length) return {0, 0};
  char32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (byte(at + k) & 0x3F);
  }
  return {c, length};
}

}  // namespace

void dismiss_keyring_prompts() {
  try {
    credential_store()->dismiss_prompts();
  } catch (...) {
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decode_at(text, begin);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [c, length] = decode_at(text, start);
    if (length != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

shell::Result store_board_link(std::string_view link) {
  try {
    // The cache first: every later load of this run sees the new link even if the write fails.
    const StoreUnderWay store(trim_white_space(link));
    auto entry = board_link_entry();
    if (!entry) return shell::error(std::string(ERR_NO_KEYCHAIN));
    auto written = (*entry)->write(link);
    if (!written) return shell::error(written.error().text());
    return {};
  } catch (...) {
    return shell::error(std::string(ERR_NO_KEYCHAIN));
  }
}

std::optional<std::string> load_board_link() {
  try {
    std::uint64_t generation = 0;
    if (auto cached = cached_link(generation)) return cached;
    std::optional<std::string> read;
    if (auto entry = board_link_entry()) {
      if (auto data = (*entry)->read()) {
        if (const std::string_view trimmed = trim_white_space(*data); !trimmed.empty()) {
          read.emplace(trimmed);
        }
      }
    }
    return finish_load(generation, std::move(read));
  } catch (...) {
    return std::nullopt;
  }
}

namespace testing {

void reset_board_link_store(std::shared_ptr<platform::CredentialStore> store) {
  installed_store.store(std::move(store));
  BoardLinkCache& cache = board_link_cache();
  std::lock_guard lock(cache.lock);
  cache.poisoned = false;
  cache.link.reset();
}

}  // namespace testing

}  // namespace tuvir::app
