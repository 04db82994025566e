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

// Opens the file at `path` as a lock of this user's, never through a link.
std::expected<Fd, LockError> open_lock_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd) {
    // Another user's file (or link) at the path refuses us; tell that from a plain failure.
    if (::lstat(path.c_str(), &st) == 0 && (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode))) {
      return std::unexpected(LockError::Foreign);
    }
    return std::unexpected(LockError::Failed);
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(LockError::Failed);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(LockError::Foreign);
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(LockError::Failed);
  }
  return fd;
}

bool lock(int fd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (::flock(fd, deadline ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || !deadline || Clock::now() >= *deadline) return false;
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

std::expected<TakeOverLock, LockError> TakeOverLock::take(
    const std::string& path, std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(fd.error());
    if (!lock(fd->get(), deadline)) return std::unexpected(LockError::Failed);
    if (still_at(fd->get(), path)) return TakeOverLock(path, std::move(*fd));
  }
  return std::unexpected(LockError::Failed);
}

TakeOverLock::~TakeOverLock() {
  // Removed while still held, so that nobody takes a lock on a file that is gone.
  if (fd_) ::unlink(path_.c_str());
}

}  // namespace tuvir::platform::single_instance
