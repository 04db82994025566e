#pragma once

// The lock that serialises the take-over of one channel path: an exclusive flock on a companion
// file next to it. Whoever holds it may connect, find nobody, remove a stale file and link its own
// socket in without another launch doing the same in between.
//
// The file exists only while somebody holds the lock: the holder removes it before letting go, and
// a launch that was waiting on a removed file starts over on the new one.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "platform/single_instance/fd.hpp"

namespace tuvir::platform::single_instance {

enum class LockError {
  Foreign,  // the lock path is another user's, or not a plain file: this channel is not ours
  Failed,   // anything else, a timeout included
};

class TakeOverLock {
 public:
  // Takes the lock on `path`, waiting as long as it takes, or at most `timeout` when one is given.
  [[nodiscard]] static std::expected<TakeOverLock, LockError> take(
      const std::string& path, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  TakeOverLock(TakeOverLock&&) noexcept = default;
  TakeOverLock& operator=(TakeOverLock&&) noexcept = delete;
  ~TakeOverLock();

 private:
  TakeOverLock(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  Fd fd_;
};

}  // namespace tuvir::platform::single_instance
