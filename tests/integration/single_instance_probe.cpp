// single_instance_probe [--rounds] <socket path> [args...]
// Acquires the single-instance guard the way the application does and reports on standard output:
// "first", "handed-over" (exit 0) or "unguarded". As the first instance it prints every hand-over
// it receives ("cwd=<dir>", one "arg=<text>" a line, then "end") until standard input reaches its
// end or reads "quit", or SIGTERM comes; it then stops the guard and prints "stopped". On "exit" it
// prints "exiting" and leaves as the application does: the guard's exit call, then _Exit(0).
// The fallback channel is the application's: under $XDG_RUNTIME_DIR, named "ru.velmor.tuviros".
//
// With --rounds it launches again and again in the one process, so that a test can release many
// launches at the same instant without starting processes each time: for every line "go" on
// standard input it prints "waiting", takes one byte from descriptor 3 (a pipe that the test
// shares among several probes) and acquires as above; it ends at the end of standard input.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// One launch; gives back its exit status.
int launch(const char* path, const tuvir::platform::HandOver& self) {
  // Held until the outcome is printed: a hand-over may arrive before acquiring returns.
  std::mutex out;
  std::unique_lock reporting(out);
  auto outcome = tuvir::platform::acquire_single_instance(
      path, tuvir::platform::single_instance_fallback_path("ru.velmor.tuviros"), self,
      [&](tuvir::platform::HandOver hand_over) {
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
  std::cout << "first" << std::endl;
  reporting.unlock();
  std::string line;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    if (!std::getline(std::cin, line) || line == "quit") break;
    if (line == "exit") {
      std::cout << "exiting" << std::endl;
      guard->shut_down();
      std::_Exit(0);
    }
  }
  guard.reset();
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first_arg = 1;
  const bool rounds = argc > 1 && std::string_view(argv[1]) == "--rounds";
  if (rounds) ++first_arg;
  if (argc <= first_arg) {
    std::cerr << "usage: single_instance_probe [--rounds] <socket path> [args...]\n";
    return 2;
  }
  const char* path = argv[first_arg];
  tuvir::platform::HandOver self{{argv[0]}, working_directory()};
  for (int i = first_arg + 1; i < argc; ++i) self.args.emplace_back(argv[i]);
  if (::pipe(stop_pipe) != 0) return 4;
  ::signal(SIGTERM, on_signal);
  if (!rounds) return launch(path, self);

  std::string line;
  while (std::getline(std::cin, line) && line == "go") {
    std::cout << "waiting" << std::endl;
    char byte;
    if (::read(3, &byte, 1) != 1) return 5;
    (void)launch(path, self);
  }
  return 0;
}
