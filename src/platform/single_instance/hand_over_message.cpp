/*
 * Turns a HandOver into bytes and back; parsing never fails, so any received bytes yield some
 * HandOver.
 */
#include "platform/single_instance/hand_over_message.hpp"

namespace tuvir::platform::single_instance {

std::string hand_over_message(const HandOver& self) {
  std::string message = self.cwd;
  message.append(2, '\0');
  for (std::size_t i = 0; i < self.args.size(); ++i) {
    if (i > 0) message += '\0';
    message += self.args[i];
  }
  return message;
}

HandOver parse_hand_over(std::string_view message) {
  HandOver hand_over;
  const std::size_t first = message.find('\0');
  hand_over.cwd = std::string(message.substr(0, first));
  if (first == std::string_view::npos) return hand_over;
  std::string_view rest = message.substr(first + 1);
  // Only one further NUL is skipped, so "cwd\0\0\0x" reads back as the arguments "" and "x".
  if (!rest.empty() && rest.front() == '\0') rest.remove_prefix(1);
  // No bytes left means no arguments, so an argument list of a single empty string reads back
  // empty.
  if (rest.empty()) return hand_over;
  for (;;) {
    const std::size_t nul = rest.find('\0');
    hand_over.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return hand_over;
}

}  // namespace tuvir::platform::single_instance
