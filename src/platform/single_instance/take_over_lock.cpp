#include "platform/single_instance/take_over_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tuvir::platform::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

// A waiter finds the file removed each time a holder lets go and starts over; the bound only
// keeps a broken file system from holding a launch in the loop.
constexpr int kMaxAttempts = 1000;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// A file that can be this user's lock: a plain file of this user's under one name alone. A second
// name may be another user's link to it, which they can lock and keep locked. No name at all is
// a lock file that its holder removed while it was looked at (even lstat can see that): the lock
// on it is worthless, which the caller finds out, and then starts over.
bool own_lock_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink <= 1;
}

// Opens the file at `path` as a lock of this user's. What is there is looked at before it is
// opened: opening another user's file can wait on their lease for as long as the kernel lets a
// lease be held. What is put there in between is not followed if a link, not waited on if
// leased, and looked at again once open. The mode of a file that exists is left as it is.
std::expected<Fd, LockError> open_lock_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!own_lock_file(st)) return std::unexpected(LockError::Foreign);
  } else if (errno != ENOENT) {
    return std::unexpected(LockError::Failed);
  }
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (::lstat(path.c_str(), &st) == 0 && !own_lock_file(st)) {
      return std::unexpected(LockError::Foreign);
    }
    return std::unexpected(LockError::Failed);
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(LockError::Failed);
  if (!own_lock_file(st)) return std::unexpected(LockError::Foreign);
  return fd;
}

std::expected<void, LockError> lock(int fd, Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(LockError::Failed);
    if (Clock::now() >= deadline) return std::unexpected(LockError::Busy);
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Whether `fd` is still the file at `path`: a holder that let go meanwhile removed it.
bool still_at(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::expected<TakeOverLock, LockError> TakeOverLock::take(const std::string& path,
                                                          std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(fd.error());
    if (auto locked = lock(fd->get(), deadline); !locked) return std::unexpected(locked.error());
    if (still_at(fd->get(), path)) return TakeOverLock(path, std::move(*fd));
  }
  return std::unexpected(LockError::Failed);
}

TakeOverLock::~TakeOverLock() {
  // Removed while still held, so that nobody takes a lock on a file that is gone.
  if (fd_) ::unlink(path_.c_str());
}

}  // namespace tuvir::platform::single_instance
