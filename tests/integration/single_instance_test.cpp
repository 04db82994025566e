// The single-instance guard between real processes: the probe acquires the guard as the
// application does; this test launches it, plays stale files and foreign peers, and reads what
// each instance reports.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kTimeout = 30s;
constexpr uid_t kNobody = 65534;

// A child process with its standard input and output on pipes; `gate`, if given, becomes its
// descriptor 3.
class Process {
 public:
  Process(std::vector<std::string> argv, const fs::path& cwd, int gate = -1) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int kept = gate >= 0 ? ::fcntl(gate, F_DUPFD_CLOEXEC, 10) : -1;
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      if (kept >= 0) ::dup2(kept, 3);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    ::close(stdout_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of output, or nullopt at its end or after the timeout.
  std::optional<std::string> line() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string text = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return text;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The lines of one received hand-over: cwd and args, without the closing "end".
  std::vector<std::string> hand_over() {
    std::vector<std::string> lines;
    while (auto text = line()) {
      if (*text == "end") return lines;
      lines.push_back(*text);
    }
    lines.push_back("<no end>");
    return lines;
  }

  void send(std::string_view text) {
    if (::write(stdin_, text.data(), text.size()) < 0) ADD_FAILURE() << "write to the probe";
  }
  void end_input() {
    ::close(stdin_);
    stdin_ = -1;
  }
  void kill(int signal) { ::kill(pid_, signal); }
  // Stops it, and returns once it has stopped.
  void stop() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) {
    }
  }

  // The exit status (as waitpid gives it), or nullopt after the timeout.
  std::optional<int> wait() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
      } else if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

int exit_code(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Connects to the channel as a later launch would, writes `message` and closes.
void send_raw(const fs::path& path, std::string_view message) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  while (!message.empty()) {
    const ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    message.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::close(fd);
}

// A connection to the channel that sends nothing yet.
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
  }
  return fd;
}

// Whether the far end closes `fd` within `timeout` (it never writes to us).
bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
  pollfd poll_fd{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&poll_fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// A socket file as a killed instance leaves it: bound, never unlinked, nobody listening.
void leave_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

class SingleInstanceTest : public ::testing::Test {
 public:
  void SetUp() override {
    char folder[] = "/tmp/tuvir-si-test.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
    socket_ = dir_ / "ru_velmor_tuviros_si.sock";
    ::unsetenv("XDG_RUNTIME_DIR");  // no fallback channel
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Process> launch(std::vector<std::string> args = {}, const fs::path& cwd = "/") {
    args.insert(args.begin(), {probe_.string(), socket_.string()});
    args.insert(args.begin(), run_as_.begin(), run_as_.end());
    return std::make_unique<Process>(std::move(args), cwd);
  }
  // A first instance that is listening.
  std::unique_ptr<Process> first() {
    auto probe = launch();
    EXPECT_EQ(probe->line(), "first");
    return probe;
  }
  // A later launch from the folder "elsewhere": it must hand over and exit 0.
  void hand_over(std::vector<std::string> args) {
    auto later = launch(std::move(args), dir_ / "elsewhere");
    EXPECT_EQ(later->line(), "handed-over");
    EXPECT_EQ(exit_code(later->wait()), 0);
  }
  std::vector<std::string> expected_hand_over(const std::vector<std::string>& args) {
    std::vector<std::string> lines = {"cwd=" + (dir_ / "elsewhere").string(),
                                      "arg=" + probe_.string()};
    for (const auto& a : args) lines.push_back("arg=" + a);
    return lines;
  }

  fs::path dir_, socket_;
  fs::path probe_ = SINGLE_INSTANCE_PROBE;
  std::vector<std::string> run_as_;  // a command that runs the probe as another user
};

TEST_F(SingleInstanceTest, LaterLaunchesHandOverTheirCwdAndArgsAndExitZero) {
  auto running = first();
  struct stat st {};
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  const std::vector<std::vector<std::string>> launches = {
      {}, {"--flag", "два слова", "tab\there"}, {"", "after an empty one"}};
  for (const auto& args : launches) {
    hand_over(args);
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over(args)));
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere")) << "the guard leaves nothing behind";
}

TEST_F(SingleInstanceTest, FileIsRemovedAtExitButOnlyIfStillItsOwn) {
  auto running = first();
  running->send("quit\n");
  EXPECT_EQ(running->line(), "stopped");
  EXPECT_EQ(exit_code(running->wait()), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));

  // An instance whose file was replaced by a newer instance's must not remove the newer one.
  auto old_instance = first();
  fs::remove(socket_);
  auto new_instance = first();
  old_instance->kill(SIGTERM);
  EXPECT_EQ(old_instance->line(), "stopped");
  EXPECT_EQ(exit_code(old_instance->wait()), 0);
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
  hand_over({"still here"});
  EXPECT_THAT(new_instance->hand_over(), ElementsAreArray(expected_hand_over({"still here"})));
}

// The take-over lock as a concurrent launch holds it: an flock on the companion file, which the
// holder removes before letting go.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "lock: " << std::strerror(errno);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// An instance that exits the way the application does (the guard's exit call, then _Exit) while a
// concurrent launch holds the take-over lock; a launch started just after is refused by it and
// becomes the one instance, whichever of the two gets the lock first.
TEST_F(SingleInstanceTest, LaunchDuringExitTakesThePathOver) {
  for (int trial = 0; trial < 5 && !HasFailure(); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto dying = first();
    HeldLock lock(socket_.string() + ".lock");
    const auto held_at = std::chrono::steady_clock::now();
    dying->send("exit\n");
    EXPECT_EQ(dying->line(), "exiting");
    std::this_thread::sleep_for(200ms);
    auto later = launch({"just after quit"});
    std::this_thread::sleep_until(held_at + 700ms);
    lock.release();
    EXPECT_EQ(exit_code(dying->wait()), 0);
    ASSERT_EQ(later->line(), "first") << "handed over to the exiting instance";
    hand_over({"to the new one"});
    EXPECT_THAT(later->hand_over(), ElementsAreArray(expected_hand_over({"to the new one"})));
    later->send("quit\n");
    EXPECT_EQ(later->line(), "stopped");
    EXPECT_EQ(exit_code(later->wait()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  }
}

TEST_F(SingleInstanceTest, StaleFileIsTakenOver) {
  const struct {
    const char* name;
    void (*leave)(SingleInstanceTest&);
  } cases[] = {
      {"killed instance",
       [](SingleInstanceTest& t) {
         auto probe = t.first();
         probe->kill(SIGKILL);
         probe->wait();
       }},
      {"bound and closed", [](SingleInstanceTest& t) { leave_stale_socket(t.socket_); }},
      {"plain file", [](SingleInstanceTest& t) { std::ofstream(t.socket_) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave(*this);
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
    auto running = first();
    hand_over({c.name});
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({c.name})));
    running->send("quit\n");
    EXPECT_EQ(exit_code(running->wait()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  }
}

// Launches started at the same instant elect exactly one first instance, and every other one hands
// over to it, whether a crash left a stale file or there is none. Each probe launches once a
// round; one pipe releases the round's launches together.
TEST_F(SingleInstanceTest, LaunchesReleasedTogetherElectOneFirstInstance) {
  constexpr int kLaunches = 8;
  constexpr int kTrials = 100;
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<Process>> probes;
  for (int i = 0; i < kLaunches; ++i) {
    probes.push_back(std::make_unique<Process>(
        std::vector<std::string>{SINGLE_INSTANCE_PROBE, "--rounds", socket_.string(),
                                 "launch " + std::to_string(i)},
        "/", gate[0]));
  }
  ::close(gate[0]);
  for (const bool stale : {true, false}) {
    for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
      SCOPED_TRACE(std::string(stale ? "stale file" : "no file") + ", trial " +
                   std::to_string(trial));
      if (stale) leave_stale_socket(socket_);
      for (auto& probe : probes) probe->send("go\n");
      for (auto& probe : probes) ASSERT_EQ(probe->line(), "waiting");
      const std::string bytes(kLaunches, 'g');
      ASSERT_EQ(::write(gate[1], bytes.data(), bytes.size()), kLaunches);

      std::string outcomes;
      Process* running = nullptr;
      int firsts = 0, handed_over = 0;
      for (auto& probe : probes) {
        const std::string outcome = probe->line().value_or("<nothing>");
        outcomes += outcome + "; ";
        if (outcome == "first") ++firsts, running = probe.get();
        if (outcome == "handed-over") ++handed_over;
      }
      ASSERT_EQ(firsts, 1) << outcomes;
      ASSERT_EQ(handed_over, kLaunches - 1) << outcomes;
      for (int i = 1; i < kLaunches; ++i) {
        ASSERT_NE(running->hand_over().back(), "<no end>") << "hand-over " << i << " is lost";
      }
      running->send("quit\n");
      ASSERT_EQ(running->line(), "stopped");
      ASSERT_TRUE(fs::is_empty(dir_ / "elsewhere") && !fs::exists(fs::symlink_status(socket_)) &&
                  std::distance(fs::directory_iterator(dir_), fs::directory_iterator()) == 1)
          << "something is left behind";
    }
  }
  ::close(gate[1]);
  for (auto& probe : probes) {
    probe->end_input();
    EXPECT_EQ(exit_code(probe->wait()), 0);
  }
}

TEST_F(SingleInstanceTest, BadMessagesAreSkippedAndTheNextGoodOneArrives) {
  auto running = first();
  const struct {
    const char* name;
    std::string message;
  } bad[] = {
      {"not UTF-8", std::string("/tmp\0\0\xff\xfe", 8)},
      {"overlong encoding of '/'", std::string("\xc0\xaf\0\0x", 5)},
      {"surrogate", std::string("/\0\0\xed\xa0\x80", 6)},
      {"truncated sequence", std::string("/\0\0\xd0", 4)},
      {"over 1 MiB", "/" + std::string(2, '\0') + std::string((1 << 20) + 1, 'a')},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    send_raw(socket_, c.message);
    hand_over({c.name});
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({c.name})));
  }
  // A message without arguments, or without the separator, still counts as a launch.
  send_raw(socket_, std::string("/srv\0\0", 6));
  EXPECT_THAT(running->hand_over(), ElementsAre("cwd=/srv"));
  send_raw(socket_, "/srv");
  EXPECT_THAT(running->hand_over(), ElementsAre("cwd=/srv"));
}

TEST_F(SingleInstanceTest, SlowConnectionsHoldUpNoHandOverAndAreCutAtTheirDeadline) {
  auto running = first();
  // Two peers that send nothing and two that trickle a byte every 300 ms; none ends its message.
  std::vector<int> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(connect_to(socket_));
  std::atomic<bool> trickling = true;
  std::jthread trickler([&] {
    while (trickling) {
      for (int fd : {slow[2], slow[3]}) (void)::send(fd, "/", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  hand_over({"past the slow ones"});
  EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"past the slow ones"})));
  for (int fd : slow) EXPECT_FALSE(closed_by_peer(fd, 0ms)) << "the hand-over waited for it";
  // Cut after their deadline of a few seconds, though the trickling ones keep sending.
  for (int fd : slow) EXPECT_TRUE(closed_by_peer(fd, 15s)) << "a slow connection stays";
  trickling = false;
  for (int fd : slow) ::close(fd);

  // More silent peers than the instance reads at once: the later launch waits its turn.
  slow.clear();
  for (int i = 0; i < 20; ++i) slow.push_back(connect_to(socket_));
  hand_over({"behind many"});
  EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"behind many"})));
  for (int fd : slow) ::close(fd);
}

// A listener that accepts nobody (here a first instance that is stopped, as one whose socket
// another user slips in at a path found free would be) holds up no launch for ever: the launch
// gives up on the connection and runs without the guard.
TEST_F(SingleInstanceTest, ListenerWithAFullQueueHoldsUpNoLaunchForEver) {
  auto stopped = first();
  stopped->stop();
  std::vector<int> queued;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(socket_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  auto later = launch({"behind a full queue"});
  EXPECT_EQ(later->line(), "unguarded");
  EXPECT_EQ(exit_code(later->wait()), 3);
  stopped->kill(SIGCONT);
  for (int fd : queued) ::close(fd);
}

// Runs `action` in a child process as the user `uid`; whether it succeeded there.
bool as_user(uid_t uid, const std::function<bool()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(action() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SingleInstanceOtherUserTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SingleInstanceTest::SetUp();
    ::chmod(dir_.c_str(), 0755);  // other users must reach the socket inside
  }
};

// The launches run as a plain user; another user has been at the fixed path first. The test's
// folder stands in for /tmp.
class SingleInstanceFallbackTest : public SingleInstanceOtherUserTest {
 protected:
  static constexpr uid_t kUser = 4242;

  void SetUp() override {
    SingleInstanceOtherUserTest::SetUp();
    if (IsSkipped()) return;
    ::chmod(dir_.c_str(), 01777);
    runtime_ = dir_ / "runtime";
    fs::create_directory(runtime_);
    ASSERT_EQ(::chown(runtime_.c_str(), kUser, kUser), 0);
    ::chmod(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    folder_ = runtime_ / "ru.velmor.tuviros";
    fallback_ = folder_ / "si.sock";
    run_as_ = {"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--"};
    // A copy that the user may run wherever the build tree is.
    probe_ = dir_ / "probe";
    fs::copy_file(SINGLE_INSTANCE_PROBE, probe_);
    fs::permissions(probe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  // What the launches left in the test's folder and in the fallback's, other than `expected`.
  std::vector<std::string> leftovers(const std::vector<fs::path>& expected) {
    std::vector<std::string> found;
    for (const fs::path& folder : {dir_, folder_}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() == dir_ / "elsewhere" || entry.path() == runtime_ ||
            entry.path() == probe_ ||
            std::find(expected.begin(), expected.end(), entry.path()) != expected.end()) {
          continue;
        }
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  fs::path runtime_, folder_, fallback_;
};

// A socket bound at `path` by the calling process, left without a listener.
bool bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

TEST_F(SingleInstanceFallbackTest, AnotherUsersFileAtThePathSendsTheUsersLaunchesToTheFallback) {
  const fs::path lock = socket_.string() + ".lock";
  const fs::path victim = dir_ / "victim";  // where a link would lead a careless open
  const struct {
    const char* name;
    fs::path object;
    std::function<bool()> make;
  } cases[] = {
      {"socket", socket_, [&] { return bind_socket(socket_); }},
      {"link", socket_, [&] { return ::symlink(victim.c_str(), socket_.c_str()) == 0; }},
      {"plain file", socket_,
       [&] { return ::close(::open(socket_.c_str(), O_CREAT | O_WRONLY, 0644)) == 0; }},
      {"lock file open to all", lock,
       [&] {
         const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR, 0666);
         return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
       }},
      {"lock file as a link", lock, [&] { return ::symlink(victim.c_str(), lock.c_str()) == 0; }},
  };
  // A folder of the user's own that is too open is closed up.
  fs::create_directory(folder_);
  ASSERT_EQ(::chown(folder_.c_str(), kUser, kUser), 0);
  ::chmod(folder_.c_str(), 0755);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(as_user(kNobody, c.make));
    struct stat foreign {};
    ASSERT_EQ(::lstat(c.object.c_str(), &foreign), 0);

    auto running = first();
    struct stat st {};
    ASSERT_EQ(::lstat(fallback_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, kUser);
    ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, kUser);

    hand_over({"past another user's file"});
    EXPECT_THAT(running->hand_over(),
                ElementsAreArray(expected_hand_over({"past another user's file"})));
    EXPECT_THAT(leftovers({c.object, fallback_}), ElementsAre());
    // Gone again: a launch that finds the fixed path free still finds the instance.
    fs::remove(c.object);
    hand_over({"after it is gone"});
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"after it is gone"})));

    // Put back for the instance's exit, which must leave it alone.
    ASSERT_TRUE(as_user(kNobody, c.make));
    ASSERT_EQ(::lstat(c.object.c_str(), &foreign), 0);
    running->send("quit\n");
    EXPECT_EQ(running->line(), "stopped");
    EXPECT_EQ(exit_code(running->wait()), 0);
    ASSERT_EQ(::lstat(c.object.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, foreign.st_ino);
    EXPECT_THAT(leftovers({c.object}), ElementsAre());
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    fs::remove(c.object);
  }
}

// A process of another user's that keeps what `make` set up (an open file, a lock, a lease) until
// it is ended; its exit status is then what `at_end` gives.
class OtherUserProcess {
 public:
  OtherUserProcess(
      uid_t uid, const std::function<bool()>& make,
      const std::function<int()>& at_end = [] { return 0; }) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      ::signal(SIGIO, SIG_IGN);  // a lease holder that ignores the kernel's break notice
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || !make()) {
        ::_exit(100);
      }
      (void)!::write(ready[1], "r", 1);
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(at_end());
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte;
    ready_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherUserProcess() { end(); }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // Lets it go; its exit status.
  int end() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
  int status_ = -1;
};

// A file of the user's that anyone may write, linked by another user to the lock path (and locked
// there, or not): it is not the user's lock, so it is neither waited on, nor changed, nor removed,
// and the user's launches meet at the fallback.
TEST_F(SingleInstanceFallbackTest, LockPathHardLinkedToTheUsersFileIsLeftAlone) {
  const fs::path lock = socket_.string() + ".lock";
  const fs::path notes = dir_ / "notes";
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "linked and locked" : "linked");
    ASSERT_EQ(::close(::open(notes.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
    ASSERT_EQ(::chown(notes.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
    OtherUserProcess holder(kNobody, [&] {
      if (::link(notes.c_str(), lock.c_str()) != 0) return false;
      const int fd = ::open(lock.c_str(), O_RDWR);  // kept open, with the lock, until the end
      return fd >= 0 && (!locked || ::flock(fd, LOCK_EX) == 0);
    });
    ASSERT_TRUE(holder.ready()) << "another user could not link and lock the file";

    auto running = first();
    EXPECT_TRUE(fs::exists(fs::symlink_status(fallback_)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
    hand_over({"past the linked lock"});
    EXPECT_THAT(running->hand_over(),
                ElementsAreArray(expected_hand_over({"past the linked lock"})));
    running->send("quit\n");
    EXPECT_EQ(running->line(), "stopped");
    EXPECT_EQ(exit_code(running->wait()), 0);

    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0) << "the link is another user's to remove";
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << "the mode of the user's file was changed";
    EXPECT_THAT(leftovers({lock, notes}), ElementsAre());
    holder.end();
    fs::remove(lock);
    fs::remove(notes);
  }
}

// A take-over lock that a launch of the user's took and never lets go (stopped, or stuck on a
// broken file system) holds up no launch for ever: past a deadline it goes on without that lock.
TEST_F(SingleInstanceFallbackTest, LockThatIsNeverLetGoIsWaitedForWithADeadline) {
  const fs::path lock = socket_.string() + ".lock";
  OtherUserProcess stuck(kUser, [&] {
    const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR, 0600);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(stuck.ready());
  {
    SCOPED_TRACE("no instance yet");
    auto running = first();
    EXPECT_TRUE(fs::exists(fs::symlink_status(fallback_)));
    hand_over({"past the stuck lock"});
    EXPECT_THAT(running->hand_over(),
                ElementsAreArray(expected_hand_over({"past the stuck lock"})));
    running->send("quit\n");
    EXPECT_EQ(running->line(), "stopped");
    EXPECT_EQ(exit_code(running->wait()), 0);
  }
  {
    SCOPED_TRACE("an instance at the fixed path");
    stuck.end();
    auto running = first();
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
    OtherUserProcess stuck_again(kUser, [&] {
      const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR, 0600);
      return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    });
    ASSERT_TRUE(stuck_again.ready());
    hand_over({"to the fixed path"});
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"to the fixed path"})));
  }
}

// Another user's lock file with a write lease: opening it would wait for the lease to be broken
// (fs.lease-break-time, 45 s by default), so it is never opened, at start or at exit.
TEST_F(SingleInstanceFallbackTest, LeasedLockFileOfAnotherUserIsNeverOpened) {
  std::ifstream sysctl("/proc/sys/fs/protected_regular");
  int protected_regular = 0;
  sysctl >> protected_regular;
  if (protected_regular != 0) {
    // The kernel refuses a creating open of another user's file in a sticky folder then; a
    // folder without the sticky bit keeps the open that the lease delays.
    std::cout << "fs.protected_regular is " << protected_regular
              << ": the test's folder goes without its sticky bit\n";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  }
  const fs::path lock = socket_.string() + ".lock";
  int lease_fd = -1;
  auto leased = [&] {
    lease_fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    return lease_fd >= 0 && ::fchmod(lease_fd, 0666) == 0 &&
           ::fcntl(lease_fd, F_SETLEASE, F_WRLCK) == 0;
  };
  // Whether the lease is whole at the end: an open by anyone starts breaking it.
  auto still_leased = [&] { return ::fcntl(lease_fd, F_GETLEASE) == F_WRLCK ? 0 : 1; };

  {
    SCOPED_TRACE("lease there before the first launch");
    OtherUserProcess holder(kNobody, leased, still_leased);
    if (!holder.ready()) GTEST_SKIP() << "the kernel grants no write lease on " << lock;
    auto running = first();
    ASSERT_TRUE(fs::exists(fs::symlink_status(fallback_)));
    hand_over({"past the lease"});
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"past the lease"})));
    running->send("quit\n");
    EXPECT_EQ(running->line(), "stopped");
    EXPECT_EQ(exit_code(running->wait()), 0);
    EXPECT_EQ(holder.end(), 0) << "the leased file was opened";
    fs::remove(lock);
  }
  {
    SCOPED_TRACE("lease taken while an instance runs at the fixed path");
    auto running = first();
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
    OtherUserProcess holder(kNobody, leased, still_leased);
    ASSERT_TRUE(holder.ready());
    hand_over({"beside the lease"});
    EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"beside the lease"})));
    running->send("quit\n");
    EXPECT_EQ(running->line(), "stopped");
    EXPECT_EQ(exit_code(running->wait()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
    EXPECT_EQ(holder.end(), 0) << "the leased file was opened";
    fs::remove(lock);
  }
  EXPECT_THAT(leftovers({}), ElementsAre());
}

TEST_F(SingleInstanceFallbackTest, LockOfAnotherUserBesideARunningInstanceLeavesItTheOnlyOne) {
  auto running = first();
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
  const fs::path lock = socket_.string() + ".lock";
  ASSERT_TRUE(as_user(kNobody, [&] { return ::close(::open(lock.c_str(), O_CREAT, 0644)) == 0; }));
  hand_over({"past the lock"});
  EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"past the lock"})));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fallback_)));
}

TEST_F(SingleInstanceFallbackTest, WithoutAUsableFallbackTheRunIsUnguarded) {
  const fs::path real = runtime_ / "real";
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"no XDG_RUNTIME_DIR", [] { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"folder of another user's",
       [&] {
         fs::create_directory(folder_);
         ASSERT_EQ(::chown(folder_.c_str(), kNobody, kNobody), 0);
         ::chmod(folder_.c_str(), 0777);
       }},
      {"folder is a link",
       [&] {
         fs::create_directory(real);
         ASSERT_EQ(::chown(real.c_str(), kUser, kUser), 0);
         ASSERT_EQ(::symlink("real", folder_.c_str()), 0);
         ASSERT_EQ(::lchown(folder_.c_str(), kUser, kUser), 0);
       }},
  };
  ASSERT_TRUE(as_user(kNobody, [&] { return bind_socket(socket_); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto probe = launch();
    EXPECT_EQ(probe->line(), "unguarded");
    probe->wait();
    EXPECT_FALSE(fs::exists(fs::symlink_status(fallback_)));
    EXPECT_FALSE(fs::exists(real / "si.sock"));
    EXPECT_THAT(leftovers({socket_}), ElementsAre());
    fs::remove_all(folder_);
    fs::remove_all(real);
  }
}

TEST_F(SingleInstanceOtherUserTest, FileOfAnotherUserIsNeitherUsedNorRemoved) {
  leave_stale_socket(socket_);
  ASSERT_EQ(::chown(socket_.c_str(), kNobody, kNobody), 0);
  auto probe = launch();
  EXPECT_EQ(probe->line(), "unguarded");
  probe->wait();
  struct stat st {};
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
}

TEST_F(SingleInstanceOtherUserTest, ListenerOfAnotherUserGetsNoHandOver) {
  // Our own file, but the process listening on it runs as another user.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t listener = ::fork();
  if (listener == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(socket_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socket_.c_str(), 0666) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      const int connection = ::accept(fd, nullptr, nullptr);
      char byte;
      if (connection >= 0 && ::read(connection, &byte, 1) > 0) ::_exit(42);  // got a message
      if (connection >= 0) ::close(connection);
    }
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  auto probe = launch({"secret-looking-arg"});
  EXPECT_EQ(probe->line(), "unguarded");
  probe->wait();
  int status = 0;
  EXPECT_EQ(::waitpid(listener, &status, WNOHANG), 0) << "the foreign listener read a message";
  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
}

TEST_F(SingleInstanceOtherUserTest, MessageFromAnotherUserIsRefused) {
  auto running = first();
  // Another user's client that gets past the file mode (as root's could) is still refused on
  // its credentials.
  const std::string client =
      "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]);"
      // The listener may hang up before the write ends: that refusal is the point, not a fault.
      " exec('try: s.sendall(b\\'/evil\\'+bytes(2)+b\\'intruder\\')\\nexcept OSError: pass')";
  const std::string command =
      "setpriv --reuid=65534 --regid=65534 --clear-groups"
      " --inh-caps=+dac_override --ambient-caps=+dac_override"
      " python3 -c \"" +
      client + "\" " + socket_.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  hand_over({"after the intruder"});
  EXPECT_THAT(running->hand_over(), ElementsAreArray(expected_hand_over({"after the intruder"})));
}

TEST_F(SingleInstanceOtherUserTest, SocketModeKeepsOtherUsersOut) {
  auto running = first();
  EXPECT_TRUE(as_user(kNobody, [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(socket_);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
           errno == EACCES;
  })) << "another user could connect";
}

}  // namespace
