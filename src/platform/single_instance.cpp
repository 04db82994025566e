#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/single_instance/hand_over_message.hpp"
#include "platform/utf8.hpp"

namespace tuvir::platform {

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  for (char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
  return path + "_si.sock";
}

namespace {

using namespace single_instance;

// A bigger message is not a launch's working directory and arguments.
constexpr std::size_t kMaxMessage = 1 << 20;
// A peer that connects and then sends nothing must not hold up the hand-overs behind it.
constexpr int kReadTimeoutMs = 10'000;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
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

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool peer_is_us(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

enum class Connect { Connected, Nobody, Failed };

Connect connect_to(const sockaddr_un& address, Fd& out) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Connect::Failed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // No file, or a file that nobody listens on (a crashed instance's).
    return (errno == ENOENT || errno == ECONNREFUSED) ? Connect::Nobody : Connect::Failed;
  }
  out = std::move(fd);
  return Connect::Connected;
}

class Guard final : public SingleInstanceGuard {
 public:
  Guard(std::string path, Fd listener, dev_t device, ino_t inode, Fd wake_read, Fd wake_write,
        std::function<void(HandOver)> on_hand_over)
      : path_(std::move(path)),
        device_(device),
        inode_(inode),
        listener_(std::move(listener)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {
    thread_ = std::jthread([this, callback = std::move(on_hand_over)] { listen(callback); });
  }

  ~Guard() override {
    const char byte = 0;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    remove_socket_file();
  }

  void remove_socket_file() override {
    // Only the file this instance bound: a later instance may have taken a stale path over.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
      ::unlink(path_.c_str());
    }
  }

 private:
  // Waits until `fd` is readable; false when the guard is stopping or the wait fails.
  bool wait_readable(int fd, int timeout_ms) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
    for (;;) {
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0) return false;
      return fds[0].revents != 0;
    }
  }

  bool stopping() const {
    pollfd fd{wake_read_.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

  // The whole message up to the end of the connection; nullopt for a broken, late or oversized
  // one.
  std::optional<std::string> read_message(int fd) {
    std::string message;
    std::array<char, 16 * 1024> buffer;
    for (;;) {
      if (!wait_readable(fd, kReadTimeoutMs)) return std::nullopt;
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::nullopt;
      }
      if (got == 0) return message;
      if (message.size() + static_cast<std::size_t>(got) > kMaxMessage) return std::nullopt;
      message.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }

  void listen(const std::function<void(HandOver)>& on_hand_over) {
    while (wait_readable(listener_.get(), -1)) {
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) {
        // Out of descriptors and the like: back off instead of spinning on the ready listener.
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
          (void)wait_readable(-1, 100);  // only the stop pipe: a pause of 100 ms at most
          if (stopping()) return;
        }
        continue;
      }
      if (!peer_is_us(connection.get())) continue;
      std::optional<std::string> message = read_message(connection.get());
      connection.reset();
      if (!message || !is_valid_utf8(*message)) continue;
      try {
        on_hand_over(parse_hand_over(*message));
      } catch (...) {
        // The callback's failure is its own; the guard goes on listening.
      }
    }
  }

  std::string path_;
  dev_t device_;
  ino_t inode_;
  Fd listener_;
  Fd wake_read_, wake_write_;
  std::jthread thread_;
};

// Binds a listening socket in a private folder next to `path`, where nobody else can reach it
// before its mode is 0600, then links it in at `path`. The link fails if the path was taken
// meanwhile, so two launches that both found a stale file never both become the first instance.
enum class Bind { Bound, Taken, Failed };

Bind bind_at(const std::string& path, Fd& listener, struct stat& bound) {
  const std::size_t slash = path.rfind('/');
  std::string folder =
      (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.tuvir_si.XXXXXX";
  if (!::mkdtemp(folder.data())) return Bind::Failed;
  const std::string temporary = folder + "/s";
  auto cleanup = [&] {
    ::unlink(temporary.c_str());
    ::rmdir(folder.c_str());
  };
  auto address = socket_address(temporary);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!address || !fd ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(temporary.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    cleanup();
    return Bind::Failed;
  }
  if (::lstat(temporary.c_str(), &bound) != 0) {
    cleanup();
    return Bind::Failed;
  }
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    cleanup();
    return error == EEXIST ? Bind::Taken : Bind::Failed;
  }
  cleanup();
  listener = std::move(fd);
  return Bind::Bound;
}

SingleInstanceOutcome acquire(const std::string& path, const HandOver& self,
                              std::function<void(HandOver)>& on_hand_over) {
  const auto address = socket_address(path);
  if (!address) return Unguarded{};
  // A launch that finds the path taken over right after it removed a stale file tries again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Unguarded{};
    // Another user's file is not our channel: neither hand over to it nor remove it.
    if (exists && st.st_uid != ::geteuid()) return Unguarded{};

    Fd connection;
    switch (connect_to(*address, connection)) {
      case Connect::Connected: {
        if (!peer_is_us(connection.get())) return Unguarded{};
        if (!send_all(connection.get(), hand_over_message(self))) return Unguarded{};
        return HandedOver{};
      }
      case Connect::Failed:
        return Unguarded{};
      case Connect::Nobody:
        break;
    }

    if (exists && ::unlink(path.c_str()) != 0 && errno != ENOENT) return Unguarded{};
    Fd listener;
    struct stat bound {};
    switch (bind_at(path, listener, bound)) {
      case Bind::Bound: {
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) {
          ::unlink(path.c_str());
          return Unguarded{};
        }
        Fd wake_read(wake[0]), wake_write(wake[1]);
        try {
          return std::make_unique<Guard>(path, std::move(listener), bound.st_dev, bound.st_ino,
                                         std::move(wake_read), std::move(wake_write),
                                         std::move(on_hand_over));
        } catch (...) {
          // No listener thread: the file must not look like a running first instance.
          ::unlink(path.c_str());
          return Unguarded{};
        }
      }
      case Bind::Taken:
        continue;
      case Bind::Failed:
        return Unguarded{};
    }
  }
  return Unguarded{};
}

}  // namespace

SingleInstanceOutcome acquire_single_instance(const std::string& path, const HandOver& self,
                                              std::function<void(HandOver)> on_hand_over) {
  try {
    return acquire(path, self, on_hand_over);
  } catch (...) {
    return Unguarded{};
  }
}

}  // namespace tuvir::platform
