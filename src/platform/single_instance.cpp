#include "platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/single_instance/fd.hpp"
#include "platform/single_instance/hand_over_message.hpp"
#include "platform/single_instance/listener.hpp"
#include "platform/single_instance/take_over_lock.hpp"
#include "platform/single_instance/unix_socket.hpp"

namespace tuvir::platform {

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  for (char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
  return path + "_si.sock";
}

std::string single_instance_fallback_path(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/' || identifier.empty() ||
      identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..") {
    return {};
  }
  return std::string(runtime) + "/" + std::string(identifier) + "/si.sock";
}

namespace {

using namespace single_instance;

// How long a launch waits for a take-over lock. A launch holds it for a few milliseconds; past
// this the holder is taken for one that never lets go, and the launch goes on without that lock.
constexpr auto kLockWait = std::chrono::seconds(3);
// How long a launch waits to connect to a first instance and to hand its message over.
constexpr auto kConnectionWait = std::chrono::seconds(3);

std::string lock_path_of(const std::string& path) {
  return path + ".lock";
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

enum class Owner { Nobody, Us, Other };

// Whose file is at `path`; nullopt when that cannot be told.
std::optional<Owner> owner_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? std::optional(Owner::Nobody) : std::nullopt;
  }
  return st.st_uid == ::geteuid() ? Owner::Us : Owner::Other;
}

// A real folder of this user's; with `make`, made if missing and kept at mode 0700.
bool own_folder(const std::string& folder, bool make) {
  if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  return !make || (st.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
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

Connect connect_to(const std::string& path, Fd& out) {
  const auto address = socket_address(path);
  if (!address) return Connect::Failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Connect::Failed;
  // Bounds the connect while the listener's queue is full and the send of the message, should
  // the listener never take them: a stopped instance, or a socket that another user put at a
  // path found free a moment before.
  const timeval bound{.tv_sec = kConnectionWait.count(), .tv_usec = 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
    return Connect::Failed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    // No file, or a file that nobody listens on (a crashed instance's).
    return (errno == ENOENT || errno == ECONNREFUSED) ? Connect::Nobody : Connect::Failed;
  }
  out = std::move(fd);
  return Connect::Connected;
}

// Binds a listening socket in a private folder next to `path`, where nobody else can reach it
// before its mode is 0600, then links it in at `path`. The link fails if the path was taken
// meanwhile (by a launch that does not take the lock), so that it is never replaced unseen.
enum class Bind { Bound, Taken, Failed };

Bind bind_at(const std::string& path, BoundSocket& out) {
  std::string folder = folder_of(path) + "/.tuvir_si.XXXXXX";
  if (!::mkdtemp(folder.data())) return Bind::Failed;
  const std::string temporary = folder + "/s";
  auto cleanup = [&] {
    ::unlink(temporary.c_str());
    ::rmdir(folder.c_str());
  };
  auto address = socket_address(temporary);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  struct stat bound {};
  if (!address || !fd ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(temporary.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0 ||
      ::lstat(temporary.c_str(), &bound) != 0) {
    cleanup();
    return Bind::Failed;
  }
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    cleanup();
    return error == EEXIST ? Bind::Taken : Bind::Failed;
  }
  cleanup();
  out = BoundSocket{.path = path,
                    .lock_path = lock_path_of(path),
                    .listener = std::move(fd),
                    .device = bound.st_dev,
                    .inode = bound.st_ino};
  return Bind::Bound;
}

// A first instance of ours that accepted: the message goes to it once the locks are let go.
struct Listening {
  Fd connection;
};

using Found = std::variant<Listening, std::unique_ptr<SingleInstanceGuard>, Unguarded>;

// An instance of ours at `fallback`, which it took while the fixed path was another user's.
std::optional<Fd> listening_at_fallback(const std::string& fallback) {
  if (fallback.empty() || !own_folder(folder_of(fallback), false)) return std::nullopt;
  auto lock = TakeOverLock::take(lock_path_of(fallback), kLockWait);
  if (!lock) return std::nullopt;
  Fd connection;
  if (connect_to(fallback, connection) != Connect::Connected || !peer_is_us(connection.get())) {
    return std::nullopt;
  }
  return connection;
}

// With the take-over lock of `path` held: the instance listening there, or else (unless
// `fallback` has one) this launch listening there.
Found at_channel(const std::string& path, const std::string& fallback,
                 std::function<void(HandOver)>& on_hand_over) {
  // More than one round only against a launch that links its socket in without the lock.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto owner = owner_of(path);
    if (!owner || *owner == Owner::Other) return Unguarded{};
    Fd connection;
    switch (connect_to(path, connection)) {
      case Connect::Connected:
        if (!peer_is_us(connection.get())) return Unguarded{};
        return Listening{std::move(connection)};
      case Connect::Failed:
        return Unguarded{};
      case Connect::Nobody:
        break;
    }
    if (auto elsewhere = listening_at_fallback(fallback)) return Listening{std::move(*elsewhere)};

    if (*owner == Owner::Us && ::unlink(path.c_str()) != 0 && errno != ENOENT) return Unguarded{};
    BoundSocket bound;
    switch (bind_at(path, bound)) {
      case Bind::Bound:
        try {
          return start_listening(std::move(bound), std::move(on_hand_over));
        } catch (...) {
          // No listener thread: the file must not look like a running first instance.
          ::unlink(path.c_str());
          return Unguarded{};
        }
      case Bind::Taken:
        continue;
      case Bind::Failed:
        return Unguarded{};
    }
  }
  return Unguarded{};
}

Found find_or_take(const std::string& path, const std::string& fallback,
                   std::function<void(HandOver)>& on_hand_over) {
  auto lock = TakeOverLock::take(lock_path_of(path), kLockWait);
  if (!lock && lock.error() == LockError::Failed) return Unguarded{};
  const auto owner = owner_of(path);
  if (!owner) return Unguarded{};
  if (lock && *owner != Owner::Other) return at_channel(path, fallback, on_hand_over);
  // Another user's file at the fixed path, or a lock there that is not ours or not let go: this
  // user's launches meet at the fallback instead. An instance of ours that was there first still
  // listens at the fixed path, though.
  if (*owner == Owner::Us) {
    Fd connection;
    if (connect_to(path, connection) == Connect::Connected && peer_is_us(connection.get())) {
      return Listening{std::move(connection)};
    }
  }
  // The fixed path's lock, where we have it, is held on, so that a launch that finds the path
  // free meanwhile still sees this one.
  if (fallback.empty() || !own_folder(folder_of(fallback), true)) return Unguarded{};
  auto fallback_lock = TakeOverLock::take(lock_path_of(fallback), kLockWait);
  if (!fallback_lock) return Unguarded{};
  return at_channel(fallback, {}, on_hand_over);
}

SingleInstanceOutcome acquire(const std::string& path, const std::string& fallback,
                              const HandOver& self, std::function<void(HandOver)>& on_hand_over) {
  Found found = find_or_take(path, fallback, on_hand_over);
  if (auto* listening = std::get_if<Listening>(&found)) {
    if (!send_all(listening->connection.get(), hand_over_message(self))) return Unguarded{};
    return HandedOver{};
  }
  if (auto* guard = std::get_if<std::unique_ptr<SingleInstanceGuard>>(&found)) {
    return std::move(*guard);
  }
  return Unguarded{};
}

}  // namespace

SingleInstanceOutcome acquire_single_instance(const std::string& path, const std::string& fallback,
                                              const HandOver& self,
                                              std::function<void(HandOver)> on_hand_over) {
  try {
    return acquire(path, fallback, self, on_hand_over);
  } catch (...) {
    return Unguarded{};
  }
}

}  // namespace tuvir::platform
