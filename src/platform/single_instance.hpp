#pragma once

// The single-instance guard: a Unix-domain stream socket at a fixed path. The first instance
// listens there; a later launch connects, writes its working directory, two NUL bytes and its
// arguments joined by NUL bytes, and exits. The socket is the user's own: created with mode
// 0600, and the peer's uid is checked on both sides. Launches take a path over one at a time,
// under a lock on a companion file next to it ("<path>.lock", there only while held).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tuvir::platform {

// "/tmp/" + the identifier with every "." and "-" replaced by "_" + "_si.sock".
[[nodiscard]] std::string single_instance_socket_path(std::string_view identifier);

// "$XDG_RUNTIME_DIR/" + the identifier + "/si.sock": where this user's launches meet instead while
// the fixed path is another user's. Empty when XDG_RUNTIME_DIR is unset or not absolute.
[[nodiscard]] std::string single_instance_fallback_path(std::string_view identifier);

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The listening side of the first instance. Destroying it stops listening and removes the file.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
  // Stops listening, then removes the socket file, now (for exit paths that skip destructors):
  // a launch from then on is refused and takes the path over rather than handing over to an
  // instance on its way out.
  virtual void shut_down() = 0;
};

struct HandedOver {};  // a first instance runs and has the message: exit with status 0
struct Unguarded {};   // the channel cannot be used: run without the guard

using SingleInstanceOutcome =
    std::variant<std::unique_ptr<SingleInstanceGuard>, HandedOver, Unguarded>;

// Connects to `path`. A first instance of the same user accepts: the hand-over message is written
// and HandedOver returned. Nobody there (no file, or a stale one), and nobody at `fallback`
// either: the file is replaced by a listening socket and `on_hand_over` is called on a listener
// thread for every later launch whose message is valid UTF-8, one at a time. Connections are read
// side by side, and one that has not ended its message 2 s after it was accepted is dropped.
// While the file at `path` (or its lock) is another user's, or its lock is held past a deadline,
// the same happens at `fallback`, in a folder of this user's with mode 0700; without a fallback
// the run is Unguarded. No step waits without a bound on what another user holds.
[[nodiscard]] SingleInstanceOutcome acquire_single_instance(
    const std::string& path, const std::string& fallback, const HandOver& self,
    std::function<void(HandOver)> on_hand_over);

}  // namespace tuvir::platform
