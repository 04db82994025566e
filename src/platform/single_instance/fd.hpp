/*
 * Keeps a descriptor with exactly one owner: a move hands it over and leaves -1 behind, copies are
 * deleted, and -1 stands for empty.
 */
#pragma once

// An owned file descriptor, closed when dropped.

#include <unistd.h>

#include <utility>

namespace tuvir::platform::single_instance {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then take back a closed
    // number.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tuvir::platform::single_instance
