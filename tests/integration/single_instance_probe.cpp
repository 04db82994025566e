// single_instance_probe <socket path> [args...]
// Acquires the single-instance guard the way the application does and reports on standard output:
// "first", "handed-over" (exit 0) or "unguarded". As the first instance it prints every hand-over
// it receives ("cwd=<dir>", one "arg=<text>" a line, then "end") and exits when standard input
// reaches its end or reads "quit", or on SIGTERM.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/single_instance.hpp"

namespace {

int stop_pipe[2];

void on_signal(int) {
  const char byte = 0;
  (void)!::write(stop_pipe[1], &byte, 1);
}

std::string working_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: single_instance_probe <socket path> [args...]\n";
    return 2;
  }
  tuvir::platform::HandOver self{{argv[0]}, working_directory()};
  for (int i = 2; i < argc; ++i) self.args.emplace_back(argv[i]);

  std::mutex out;
  auto outcome = tuvir::platform::acquire_single_instance(
      argv[1], self, [&](tuvir::platform::HandOver hand_over) {
        std::lock_guard lock(out);
        std::cout << "cwd=" << hand_over.cwd << '\n';
        for (const auto& arg : hand_over.args) std::cout << "arg=" << arg << '\n';
        std::cout << "end" << std::endl;
      });
  if (std::holds_alternative<tuvir::platform::HandedOver>(outcome)) {
    std::cout << "handed-over" << std::endl;
    return 0;
  }
  if (std::holds_alternative<tuvir::platform::Unguarded>(outcome)) {
    std::cout << "unguarded" << std::endl;
    return 3;
  }
  auto& guard = std::get<std::unique_ptr<tuvir::platform::SingleInstanceGuard>>(outcome);
  if (::pipe(stop_pipe) != 0) return 4;
  ::signal(SIGTERM, on_signal);
  {
    std::lock_guard lock(out);
    std::cout << "first" << std::endl;
  }
  std::string line;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    if (!std::getline(std::cin, line) || line == "quit") break;
  }
  guard.reset();
  std::cout << "stopped" << std::endl;
  return 0;
}
