// The take-over lock between threads that take and let go of it as fast as they can: each holder
// removes the file before letting go, while the others open, lock and look at it.

#include "platform/single_instance/take_over_lock.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using tuvir::platform::single_instance::LockError;
using tuvir::platform::single_instance::TakeOverLock;

TEST(TakeOverLock, HoldersThatComeAndGoNeverMakeTheLockLookForeignAndNeverMeet) {
  char folder[] = "/tmp/tuvir-lock-test.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/si.sock.lock";

  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> holders{0};
  std::atomic<int> met{0};
  std::atomic<int> foreign{0};
  std::atomic<int> other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto lock = TakeOverLock::take(path, std::chrono::seconds(10));
        if (!lock) {
          (lock.error() == LockError::Foreign ? foreign : other)++;
          continue;
        }
        if (holders.fetch_add(1) != 0) met++;
        holders.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::filesystem::remove_all(folder);
  EXPECT_EQ(foreign.load(), 0) << "a file its holder removed was taken for another user's";
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(met.load(), 0) << "two holders at once";
}

}  // namespace
