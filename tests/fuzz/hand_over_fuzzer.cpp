// The hand-over message of the single-instance guard, both ways:
// - any received bytes split into texts that hold no NUL, and writing those parts out again and
//   reading them back gives the same parts;
// - a launch's working directory and arguments (texts without NUL, as paths and arguments are),
//   written by the writer, read back the same, the one blind spot of the format aside (a single
//   empty argument reads as none).
// The input is read as the message itself and, split at each 0xFF byte (never part of UTF-8), as
// the working directory followed by the arguments.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/single_instance/hand_over_message.hpp"

namespace {

using tuvir::platform::HandOver;
using tuvir::platform::single_instance::hand_over_message;
using tuvir::platform::single_instance::parse_hand_over;

bool same(const HandOver& a, const HandOver& b) {
  return a.cwd == b.cwd && a.args == b.args;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

void check_read(std::string_view message) {
  const HandOver read = parse_hand_over(message);
  std::size_t length = read.cwd.size();
  if (holds_nul(read.cwd)) std::abort();
  for (const std::string& arg : read.args) {
    if (holds_nul(arg)) std::abort();
    length += arg.size();
  }
  if (length > message.size()) std::abort();
  // Nothing but the separators is dropped.
  const auto nuls = static_cast<std::size_t>(std::ranges::count(message, '\0'));
  if (length != message.size() - nuls) std::abort();
  if (!same(parse_hand_over(hand_over_message(read)), read)) std::abort();
}

HandOver launch_from(std::string_view bytes) {
  HandOver launch;
  bool first = true;
  for (;;) {
    const std::size_t cut = bytes.find('\xFF');
    std::string part(bytes.substr(0, cut));
    std::ranges::replace(part, '\0', ' ');
    if (first) {
      launch.cwd = std::move(part);
      first = false;
    } else {
      launch.args.push_back(std::move(part));
    }
    if (cut == std::string_view::npos) break;
    bytes.remove_prefix(cut + 1);
  }
  return launch;
}

void check_round_trip(const HandOver& launch) {
  const std::string message = hand_over_message(launch);
  const HandOver read = parse_hand_over(message);
  if (launch.args.size() == 1 && launch.args[0].empty()) {
    if (read.cwd != launch.cwd || !read.args.empty()) std::abort();
    return;
  }
  if (!same(read, launch)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_read(bytes);
  check_round_trip(launch_from(bytes));
  HandOver no_arguments = launch_from(bytes);
  no_arguments.args.clear();
  check_round_trip(no_arguments);
  return 0;
}
