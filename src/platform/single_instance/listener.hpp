#pragma once

// The first instance's end of the channel: a thread that accepts later launches' connections,
// reads several at a time, each within one deadline, and hands every complete, valid message to
// the callback, one at a time.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/single_instance.hpp"
#include "platform/single_instance/fd.hpp"

namespace tuvir::platform::single_instance {

// A socket this instance listens on, linked in at `path`.
struct BoundSocket {
  std::string path;
  std::string lock_path;  // the take-over lock of `path`
  Fd listener;            // listening and non-blocking
  dev_t device = 0;       // of the file at `path`, which is removed only while it is still this one
  ino_t inode = 0;
};

// Starts listening on a thread of its own. Throws when the thread cannot be made.
[[nodiscard]] std::unique_ptr<SingleInstanceGuard> start_listening(
    BoundSocket socket, std::function<void(HandOver)> on_hand_over);

}  // namespace tuvir::platform::single_instance
