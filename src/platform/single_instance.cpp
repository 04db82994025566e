#include "platform/single_instance.hpp"

namespace tuvir::platform {

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  for (char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
  return path + "_si.sock";
}

SingleInstanceOutcome acquire_single_instance(const std::string&, const HandOver&,
                                              std::function<void(HandOver)>) {
  return Unguarded{};
}

}  // namespace tuvir::platform
