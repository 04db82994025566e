#include "platform/single_instance/listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/single_instance/hand_over_message.hpp"
#include "platform/single_instance/take_over_lock.hpp"
#include "platform/single_instance/unix_socket.hpp"
#include "platform/utf8.hpp"

namespace tuvir::platform::single_instance {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bigger message is not a launch's working directory and arguments.
constexpr std::size_t kMaxMessage = 1 << 20;
// Plenty for a local message of at most 1 MiB: a slower peer is dropped, so that it holds its
// slot for no longer than this.
constexpr auto kConnectionDeadline = 2s;
// Connections read at the same time; more wait in the listening queue until a slot is free.
constexpr std::size_t kMaxConnections = 16;
// After a failed accept (out of descriptors and the like), instead of spinning on the ready
// listener.
constexpr auto kAcceptPause = 100ms;
// At exit, how long to wait for a launch that holds the take-over lock.
constexpr auto kExitLockWait = 1000ms;

struct Connection {
  Fd fd;
  std::string message;
  Clock::time_point deadline;
};

enum class Read { More, Done, Broken };

// Reads what has arrived, without waiting.
Read read_available(Connection& connection) {
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::recv(connection.fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Broken;
    }
    if (got == 0) return Read::Done;
    if (connection.message.size() + static_cast<std::size_t>(got) > kMaxMessage) {
      return Read::Broken;
    }
    connection.message.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  // Rounded up, so that the wake-up does not come a little early and spin.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

class Guard final : public SingleInstanceGuard {
 public:
  Guard(BoundSocket socket, Fd wake_read, Fd wake_write, std::function<void(HandOver)> on_hand_over)
      : socket_(std::move(socket)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {
    thread_ = std::jthread([this, callback = std::move(on_hand_over)] { listen(callback); });
  }

  ~Guard() override {
    shut_down();
    if (thread_.joinable()) thread_.join();
  }

  void shut_down() override {
    if (shut_down_.exchange(true)) return;
    // The listener thread is told to end but not waited for: at exit it may be inside a callback
    // that waits on the main loop.
    const char byte = 0;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    // Refused from here on, so that a launch finds nobody and takes the path over. The socket is
    // shut down rather than closed: the thread may still poll its descriptor.
    ::shutdown(socket_.listener.get(), SHUT_RDWR);
    // Under the take-over lock, so that a launch that is taking the path over is not undone
    // between the look and the removal; if a launch holds the lock for too long, the check of
    // the file alone stands.
    auto lock = TakeOverLock::take(socket_.lock_path, kExitLockWait);
    // Only the file this instance bound: a later instance may have taken the path over.
    struct stat st {};
    if (::lstat(socket_.path.c_str(), &st) == 0 && st.st_dev == socket_.device &&
        st.st_ino == socket_.inode) {
      ::unlink(socket_.path.c_str());
    }
  }

 private:
  void listen(const std::function<void(HandOver)>& on_hand_over) {
    std::vector<Connection> connections;
    std::optional<Clock::time_point> paused_until;
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = Clock::now();
      if (paused_until && now >= *paused_until) paused_until.reset();
      const bool accepting = !paused_until && connections.size() < kMaxConnections;
      std::optional<Clock::time_point> wake_at = paused_until;
      fds.clear();
      fds.push_back({wake_read_.get(), POLLIN, 0});
      fds.push_back({accepting ? socket_.listener.get() : -1, POLLIN, 0});
      for (const auto& connection : connections) {
        fds.push_back({connection.fd.get(), POLLIN, 0});
        wake_at = std::min(wake_at.value_or(connection.deadline), connection.deadline);
      }
      const int timeout = wake_at ? milliseconds_until(*wake_at, now) : -1;
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
        continue;
      }
      if (fds[0].revents != 0) return;

      std::vector<std::string> messages = read_connections(connections, fds);
      if (accepting && fds[1].revents != 0) accept_connections(connections, paused_until);
      for (const auto& message : messages) deliver(message, on_hand_over);
    }
  }

  // Reads the connections that poll flagged and drops those past their deadline; gives back the
  // messages that are complete, in the order their connections ended.
  static std::vector<std::string> read_connections(std::vector<Connection>& connections,
                                                   const std::vector<pollfd>& fds) {
    std::vector<std::string> messages;
    std::vector<Connection> open;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      const bool expired = now >= connection.deadline;
      if (fds[i + 2].revents == 0 && !expired) {
        open.push_back(std::move(connection));
        continue;
      }
      // One last read for an expired one: what arrived while a callback ran still counts.
      switch (read_available(connection)) {
        case Read::Done:
          messages.push_back(std::move(connection.message));
          break;
        case Read::More:
          if (!expired) open.push_back(std::move(connection));
          break;
        case Read::Broken:
          break;
      }
    }
    connections = std::move(open);
    return messages;
  }

  void accept_connections(std::vector<Connection>& connections,
                          std::optional<Clock::time_point>& paused_until) const {
    while (connections.size() < kMaxConnections) {
      Fd connection(
          ::accept4(socket_.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) paused_until = Clock::now() + kAcceptPause;
        return;
      }
      if (!peer_is_us(connection.get())) continue;
      connections.push_back({std::move(connection), {}, Clock::now() + kConnectionDeadline});
    }
  }

  static void deliver(const std::string& message,
                      const std::function<void(HandOver)>& on_hand_over) {
    if (!is_valid_utf8(message)) return;
    try {
      on_hand_over(parse_hand_over(message));
    } catch (...) {
      // The callback's failure is its own; the guard goes on listening.
    }
  }

  BoundSocket socket_;
  Fd wake_read_, wake_write_;
  std::atomic<bool> shut_down_ = false;
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<SingleInstanceGuard> start_listening(BoundSocket socket,
                                                     std::function<void(HandOver)> on_hand_over) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("single-instance wake-up pipe");
  Fd wake_read(wake[0]), wake_write(wake[1]);
  return std::make_unique<Guard>(std::move(socket), std::move(wake_read), std::move(wake_write),
                                 std::move(on_hand_over));
}

}  // namespace tuvir::platform::single_instance
