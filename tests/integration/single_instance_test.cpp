// The single-instance guard between real processes: the probe acquires the guard as the
// application does; this test launches it, plays stale files and foreign peers, and reads what
// each instance reports.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    args.insert(args.begin(), {SINGLE_INSTANCE_PROBE, socket_.string()});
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
                                      std::string("arg=") + SINGLE_INSTANCE_PROBE};
    for (const auto& a : args) lines.push_back("arg=" + a);
    return lines;
  }

  fs::path dir_, socket_;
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

class SingleInstanceOtherUserTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SingleInstanceTest::SetUp();
    ::chmod(dir_.c_str(), 0755);  // other users must reach the socket inside
  }
};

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
  const std::string command =
      "setpriv --reuid=65534 --regid=65534 --clear-groups python3 -c \"import socket,sys;"
      " socket.socket(socket.AF_UNIX).connect(sys.argv[1])\" " +
      socket_.string() + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0) << "another user could connect";
}

}  // namespace
