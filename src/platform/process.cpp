#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tuvir::platform {

namespace {

// Owns the spawn attribute and file-action records for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts clean: no descriptor of ours beyond the standard streams (whether or not
  // its owner set close-on-exec), no blocked signals, every signal at its default action.
  bool prepare() {
    if (!attr_ok_ || !actions_ok_) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool start_detached(std::string_view program, const std::vector<std::string>& args) {
  if (program.empty()) return false;
  SpawnSetup setup;
  if (!setup.prepare()) return false;

  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  std::vector<std::string> owned(args);
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (a program not found, not executable) as the result here, and
  // reaps that child itself.
  if (posix_spawnp(&pid, name.c_str(), setup.actions(), setup.attr(), argv.data(), environ) != 0) {
    return false;
  }
  try {
    std::thread(reap, pid).detach();
  } catch (...) {
    // No thread to wait with: the child still runs; it stays a zombie after it ends.
  }
  return true;
}

}  // namespace tuvir::platform
