#pragma once

// What both ends of the channel need of a Unix-domain socket.

#include <sys/un.h>

#include <optional>
#include <string>

namespace tuvir::platform::single_instance {

// The address of `path`; nullopt when it does not fit.
[[nodiscard]] std::optional<sockaddr_un> socket_address(const std::string& path);

// Whether the process at the other end of the connected socket `fd` runs as this user.
[[nodiscard]] bool peer_is_us(int fd);

}  // namespace tuvir::platform::single_instance
