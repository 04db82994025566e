#include "app/board_link_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/texts.hpp"

// Allocation failure on demand: the next allocation of at least the given size fails, once. The
// first such allocation in store_board_link is the link's copy under the cache lock.
namespace {
std::atomic<std::size_t> fail_allocations_from{0};
}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = fail_allocations_from.load();
  if (limit != 0 && size >= limit && fail_allocations_from.exchange(0) != 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tuvir::app {
namespace {

using platform::CredentialEntry;
using platform::CredentialStore;
using platform::SecretError;
using Kind = SecretError::Kind;

// Where a call of the credential store stops until the test lets it go, as a keyring does while
// its prompt waits for the user.
class Gate {
 public:
  // Called by the held thread.
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_until_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// An in-memory credential store: one optional item per (service, account), every call recorded,
// each operation able to fail on demand or to be held at a gate.
class MemoryStore final : public CredentialStore {
 public:
  struct State {
    std::optional<std::string> item;
    std::vector<std::string> writes;
    int reads = 0;
    int entries = 0;
    std::string service, account;
    bool fail_entry = false;
    std::optional<SecretError> fail_write, fail_read;
    Gate* hold_write = nullptr;  // before the item changes
    Gate* hold_read = nullptr;   // after the item's data is taken
  };

  std::expected<std::unique_ptr<CredentialEntry>, SecretError> make_entry(
      std::string_view service, std::string_view account) override {
    ++state.entries;
    state.service = service;
    state.account = account;
    if (state.fail_entry) return std::unexpected(SecretError{Kind::PlatformFailure, "no entry"});
    return std::make_unique<Entry>(state);
  }

  State state;

 private:
  class Entry final : public CredentialEntry {
   public:
    explicit Entry(State& state) : state_(state) {}
    std::expected<void, SecretError> write(std::string_view data) override {
      if (state_.hold_write) state_.hold_write->pass();
      state_.writes.emplace_back(data);
      if (state_.fail_write) return std::unexpected(*state_.fail_write);
      state_.item = std::string(data);
      return {};
    }
    std::expected<std::string, SecretError> read() override {
      ++state_.reads;
      std::expected<std::string, SecretError> data =
          state_.fail_read ? std::unexpected(*state_.fail_read)
          : state_.item    ? std::expected<std::string, SecretError>(*state_.item)
                           : std::unexpected(SecretError{Kind::NoEntry, {}});
      if (state_.hold_read) state_.hold_read->pass();
      return data;
    }

   private:
    State& state_;
  };
};

class BoardLinkStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<MemoryStore>();
    testing::reset_board_link_store(store_);
  }
  void TearDown() override { testing::reset_board_link_store(nullptr); }
  MemoryStore::State& state() { return store_->state; }

  std::shared_ptr<MemoryStore> store_;
};

constexpr std::string_view kLink = "https://doska.velmor.ru/board?u=42&sig=0123456789abcdef";

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string_view in, out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"nothing to trim", "a b", "a b"},
      {"ascii controls and space", "\t\n\v\f\r a \t\n\v\f\r", "a"},
      {"next line U+0085", "\u0085a\u0085", "a"},
      {"no-break space U+00A0", "\u00A0a\u00A0", "a"},
      {"ogham space U+1680", "\u1680a\u1680", "a"},
      {"en quad U+2000 .. hair space U+200A", "\u2000\u2005a\u200A", "a"},
      {"line and paragraph separators", "\u2028a\u2029", "a"},
      {"narrow no-break, math, ideographic", "\u202F\u205F\u3000a\u3000", "a"},
      {"inner white space stays", " a\u00A0\u3000b ", "a\u00A0\u3000b"},
      {"only white space", " \u3000\t\u2028 ", ""},
      // Not White_Space: zero-width space, word joiner, BOM, Mongolian vowel separator.
      {"format characters stay", "\u200Ba\u2060\uFEFF\u180E", "\u200Ba\u2060\uFEFF\u180E"},
      {"Cyrillic text", " доска ", "доска"},
      // A stray byte 0x85 is not U+0085: it must not be cut out of a sequence or on its own.
      {"stray continuation byte", "a\x85", "a\x85"},
      {"lone lead byte at the end", "a \xC2", "a \xC2"},
      {"U+0085's trail after a letter", "\xD0\x85", "\xD0\x85"},  // U+0405
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.name;
  }
}

TEST_F(BoardLinkStoreTest, StoreWritesTheLinkUntrimmedAndCachesItTrimmed) {
  const std::string padded = "  \n" + std::string(kLink) + "\u3000\r\n";
  ASSERT_TRUE(store_board_link(padded).has_value());
  EXPECT_THAT(state().writes, ::testing::ElementsAre(padded));
  EXPECT_EQ(state().service, "ru.velmor.tuviros");
  EXPECT_EQ(state().account, "board_link");

  EXPECT_EQ(load_board_link(), kLink);
  EXPECT_EQ(state().reads, 0) << "the cached link is returned without reading the store";
}

TEST_F(BoardLinkStoreTest, FirstLoadReadsTheStoreOnceThenTheCacheAnswers) {
  state().item = " " + std::string(kLink) + "\n";
  EXPECT_EQ(load_board_link(), kLink);
  EXPECT_EQ(state().reads, 1);

  state().item = "https://elsewhere.example/?u=1&sig=2";  // changed by someone else meanwhile
  for (int i = 0; i < 3; ++i) EXPECT_EQ(load_board_link(), kLink);
  EXPECT_EQ(state().reads, 1);
  EXPECT_EQ(state().item, "https://elsewhere.example/?u=1&sig=2") << "loads never write";
}

TEST_F(BoardLinkStoreTest, EmptyOrWhiteSpaceLinkClearsTheCacheAndStillWritesTheItem) {
  for (std::string_view none : {std::string_view(""), std::string_view(" \t\u2028 ")}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(none)));
    ASSERT_TRUE(store_board_link(kLink).has_value());
    ASSERT_EQ(load_board_link(), kLink);
    const int reads = state().reads;

    ASSERT_TRUE(store_board_link(none).has_value());
    EXPECT_EQ(state().item, std::string(none)) << "the item is written, not deleted";
    EXPECT_EQ(load_board_link(), std::nullopt);
    EXPECT_EQ(load_board_link(), std::nullopt);
    EXPECT_EQ(state().reads, reads + 2) << "absence is never cached";
  }
}

TEST_F(BoardLinkStoreTest, FailedWriteReturnsTheClientTextAndKeepsTheNewLinkCached) {
  state().item = "https://old.example/?u=1&sig=1";
  const struct {
    SecretError error;
    std::string text;
  } cases[] = {
      {{Kind::NotReachable, "the collection is locked"},
       "Couldn't access platform secure storage: the collection is locked"},
      {{Kind::PlatformFailure, "boom"}, "Platform secure storage failure: boom"},
  };
  for (const auto& c : cases) {
    state().fail_write = c.error;
    auto result = store_board_link(kLink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(result.error().find("sig="), std::string::npos) << "the secret is not in the text";
    EXPECT_EQ(load_board_link(), kLink) << "this run goes on with the new link";
    EXPECT_EQ(state().item, "https://old.example/?u=1&sig=1") << "the item keeps its old data";
  }
}

TEST_F(BoardLinkStoreTest, NoEntryGivesTheKeychainTextWritesNothingButCaches) {
  state().fail_entry = true;
  auto result = store_board_link(kLink);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ERR_NO_KEYCHAIN);
  EXPECT_TRUE(state().writes.empty());
  EXPECT_EQ(load_board_link(), kLink);
}

TEST_F(BoardLinkStoreTest, LoadsNeverCacheAbsenceOrFailures) {
  const struct {
    const char* name;
    std::optional<std::string> item;
    std::optional<SecretError> read_error;
    bool entry_fails;
  } cases[] = {
      {"no item", std::nullopt, std::nullopt, false},
      {"empty item", "", std::nullopt, false},
      {"white space only", "\u00A0 \n", std::nullopt, false},
      {"not UTF-8", std::nullopt, SecretError{Kind::BadEncoding, {}}, false},
      {"unreachable", std::nullopt, SecretError{Kind::NotReachable, "no bus"}, false},
      {"platform failure", std::nullopt, SecretError{Kind::PlatformFailure, "x"}, false},
      {"no entry can be made", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_board_link_store(store_);
    state() = {};
    state().item = c.item;
    state().fail_read = c.read_error;
    state().fail_entry = c.entry_fails;

    EXPECT_EQ(load_board_link(), std::nullopt);
    EXPECT_EQ(load_board_link(), std::nullopt);
    EXPECT_EQ(state().entries, 2) << "every load goes to the store";

    // Once the store recovers, the next load finds the link.
    state().fail_read.reset();
    state().fail_entry = false;
    state().item = std::string(kLink);
    EXPECT_EQ(load_board_link(), kLink);
  }
}

constexpr std::string_view kOldLink = "https://doska.velmor.ru/board?u=42&sig=old";

// A store whose write is still under way (a keyring prompt) while another thread loads: the
// item still holds the link the store replaces, and that link must not come back, neither to
// this load nor, through the cache, to any later one.
TEST_F(BoardLinkStoreTest, ALoadDuringAStoresWriteNeverBringsBackTheOldLink) {
  const struct {
    const char* name;
    std::string_view stored;
    std::optional<std::string> seen;
  } cases[] = {
      {"relink", "", std::nullopt},
      {"a new link", kLink, std::string(kLink)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_board_link_store(store_);
    state() = {};
    state().item = std::string(kOldLink);
    Gate write;
    state().hold_write = &write;

    std::thread store([&] { EXPECT_TRUE(store_board_link(c.stored).has_value()); });
    write.wait_until_reached();
    EXPECT_EQ(load_board_link(), c.seen) << "while the write waits";
    EXPECT_EQ(state().item, kOldLink) << "the item still holds the old link";
    write.open();
    store.join();

    state().hold_write = nullptr;
    EXPECT_EQ(load_board_link(), c.seen) << "after the write";
    EXPECT_EQ(load_board_link(), c.seen);
  }
}

// A load that took the old link from the item and is slow to come back, while a store runs to
// its end: what the load returns and leaves in the cache is the store's link, not the old one.
TEST_F(BoardLinkStoreTest, ALoadThatReadTheItemBeforeAStoreEndedReturnsTheStoresLink) {
  const struct {
    const char* name;
    std::string_view stored;
    std::optional<std::string> seen;
  } cases[] = {
      {"relink", "", std::nullopt},
      {"a new link", kLink, std::string(kLink)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_board_link_store(store_);
    state() = {};
    state().item = std::string(kOldLink);
    Gate read;
    state().hold_read = &read;

    std::optional<std::string> loaded = "unset";
    std::thread load([&] { loaded = load_board_link(); });
    read.wait_until_reached();  // the old link is taken, not yet returned
    ASSERT_TRUE(store_board_link(c.stored).has_value());
    read.open();
    load.join();
    EXPECT_EQ(loaded, c.seen);

    state().hold_read = nullptr;
    EXPECT_EQ(load_board_link(), c.seen) << "the old link was not cached";
  }
}

// Once the stores have ended, a load fills the cache again: a link that another run stored
// after a relink is read once and then answered from memory.
TEST_F(BoardLinkStoreTest, AfterOverlappingStoresEndTheNextLoadFillsTheCache) {
  state().item = std::string(kOldLink);
  Gate write;
  state().hold_write = &write;
  std::thread store([&] { (void)store_board_link(""); });
  write.wait_until_reached();
  EXPECT_EQ(load_board_link(), std::nullopt);
  write.open();
  store.join();
  state().hold_write = nullptr;

  state().item = std::string(kLink);  // stored by another run meanwhile
  const int reads = state().reads;
  EXPECT_EQ(load_board_link(), kLink);
  EXPECT_EQ(load_board_link(), kLink);
  EXPECT_EQ(state().reads, reads + 1) << "the cache answers the second load";
}

// Runs `f` with its first allocation of at least `size` bytes failing.
template <class F>
auto with_failing_allocations(std::size_t size, F f) {
  fail_allocations_from = size;
  auto result = f();
  fail_allocations_from = 0;
  return result;
}

TEST_F(BoardLinkStoreTest, PoisonedCacheIsBypassedForTheRestOfTheRun) {
  // A link long enough that only its copies reach the failing size.
  const std::string long_link = std::string(kLink) + "&pad=" + std::string(400, 'p');
  const std::string other_link = std::string(kLink) + "&pad=" + std::string(400, 'q');
  ASSERT_TRUE(store_board_link(kLink).has_value());
  ASSERT_EQ(load_board_link(), kLink);

  // The copy into the cache fails under the lock: the store still writes the item.
  auto result = with_failing_allocations(400, [&] { return store_board_link(long_link); });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(state().item, long_link);

  // From now on the cache is neither read nor written: the stale kLink never comes back, every
  // load reads the store, and stores reach loads through the item alone.
  const int reads = state().reads;
  EXPECT_EQ(load_board_link(), long_link);
  EXPECT_EQ(load_board_link(), long_link);
  EXPECT_EQ(state().reads, reads + 2);

  ASSERT_TRUE(store_board_link(other_link).has_value());
  EXPECT_EQ(load_board_link(), other_link);
  state().fail_write = SecretError{Kind::PlatformFailure, "x"};
  EXPECT_FALSE(store_board_link(long_link).has_value());
  EXPECT_EQ(load_board_link(), other_link) << "a poisoned cache keeps no unwritten link";
}

}  // namespace
}  // namespace tuvir::app
