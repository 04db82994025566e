#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The names set by set_for_own_processes: the user's programs get the environment without them.
std::mutex own_names_mutex;
std::vector<std::string> own_names;

std::vector<char*> environment_for_helpers() {
  std::vector<char*> entries;
  const std::lock_guard lock(own_names_mutex);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool own = std::any_of(own_names.begin(), own_names.end(), [&](const std::string& name) {
      return std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=';
    });
    if (!own) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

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

  std::vector<char*> environment = environment_for_helpers();
  pid_t pid = 0;
  // glibc reports a failed exec (a program not found, not executable) as the result here, and
  // reaps that child itself.
  if (posix_spawnp(&pid, name.c_str(), setup.actions(), setup.attr(), argv.data(),
                  environment.data()) != 0) {
    return false;
  }
  try {
    std::thread(reap, pid).detach();
  } catch (...) {
    // No thread to wait with: the child still runs; it stays a zombie after it ends.
  }
  return true;
}

void set_for_own_processes(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;  // the user's own value stays, for everyone
  if (setenv(name, value, 0) != 0) return;
  const std::lock_guard lock(own_names_mutex);
  own_names.emplace_back(name);
}

}  // namespace tuvir::platform
