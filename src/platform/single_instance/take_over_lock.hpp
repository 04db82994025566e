#pragma once

// The lock that serialises the take-over of one channel path: an exclusive flock on a companion
// file next to it. Whoever holds it may connect, find nobody, remove a stale file and link its own
// socket in without another launch doing the same in between.
//
// The file exists only while somebody holds the lock: the holder removes it before letting go, and
// a launch that was waiting on a removed file starts over on the new one.

#include <chrono>
#include <expected>
#include <string>

#include "platform/single_instance/fd.hpp"

namespace tuvir::platform::single_instance {

enum class LockError {
  // The lock path is not a lock of this user's (another user's file, a link, not a plain file, a
  // file with a second name): this channel is not ours. Such a file is never opened.
  Foreign,
  Busy,    // held by somebody past the deadline
  Failed,  // anything else
};

class TakeOverLock {
 public:
  // Takes the lock on `path`, waiting at most `timeout`.
  [[nodiscard]] static std::expected<TakeOverLock, LockError> take(
      const std::string& path, std::chrono::milliseconds timeout);

  TakeOverLock(TakeOverLock&&) noexcept = default;
  TakeOverLock& operator=(TakeOverLock&&) noexcept = delete;
  ~TakeOverLock();

 private:
  TakeOverLock(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  Fd fd_;
};

}  // namespace tuvir::platform::single_instance
