/*
 * Builds Unix-domain socket addresses and checks, through the kernel's SO_PEERCRED credentials,
 * that a connected peer runs under this process's effective user.
 */
#include "platform/single_instance/unix_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tuvir::platform::single_instance {

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the terminating NUL, so a path as long as sun_path or longer cannot fit.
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

}  // namespace tuvir::platform::single_instance
