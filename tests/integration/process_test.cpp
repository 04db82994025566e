// Starting helper programs for real: what the child receives and inherits, failures to start, and
// that nobody is left a zombie.

#include "platform/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tuvir::platform::start_detached;

bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The probe's report, line by line: "pid" → "1234", "fds" → " 0 1 2", ...
std::map<std::string, std::string> read_report(const fs::path& path) {
  std::map<std::string, std::string> report;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const auto space = line.find_first_of(" \t");
    if (space == std::string::npos) {
      report[line] = "";
      continue;
    }
    auto value = line.substr(space);
    value.erase(0, value.find_first_not_of(" \t"));
    report[line.substr(0, space)] = value;
  }
  return report;
}

// Gone from the process table: reaped, not a zombie any more.
bool reaped(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tuvir-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(ProcessTest, TheChildGetsItsArgumentsAndNothingElseOfOurs) {
  // Descriptors without close-on-exec, a blocked signal and an ignored one: none may reach it.
  const int plain = open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 3);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  auto old_pipe = signal(SIGPIPE, SIG_IGN);

  const fs::path out = dir / "report";
  const bool started = start_detached(
      PROCESS_PROBE, {out.string(), "two words", "", "$(touch /tmp/x)", "--flag", "ёлка"});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGPIPE, old_pipe);
  close(plain);
  close(pipe_ends[0]);
  close(pipe_ends[1]);

  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_for([&] { return fs::exists(out); })) << "the child wrote no report";
  auto report = read_report(out);
  EXPECT_EQ(report["args"], "[two words] [] [$(touch /tmp/x)] [--flag] [ёлка]");
  EXPECT_EQ(report["fds"], "0 1 2");
  // The standard signals, 1 to 31; the C library keeps some real-time ones of its own ignored.
  const auto standard = [](const std::string& hex) {
    return std::stoull(hex, nullptr, 16) & 0x7fffffffu;
  };
  EXPECT_EQ(standard(report["SigBlk:"]), 0u) << report["SigBlk:"];
  EXPECT_EQ(standard(report["SigIgn:"]), 0u) << report["SigIgn:"];

  const pid_t pid = std::stoi(report["pid"]);
  EXPECT_TRUE(wait_for([&] { return reaped(pid); })) << "the ended child stays a zombie";
}

TEST_F(ProcessTest, VariablesSetForOwnProcessesStayOutOfHelpers) {
  // One the user did not have (ours alone), one the user had (the user's value stays, for all).
  setenv("TUVIR_PROBE_USERS", "theirs", 1);
  setenv("TUVIR_PROBE_PLAIN", "plain", 1);
  tuvir::platform::set_for_own_processes("TUVIR_PROBE_OWN", "ours");
  tuvir::platform::set_for_own_processes("TUVIR_PROBE_USERS", "ours");
  tuvir::platform::set_for_own_processes("TUVIR_PROBE_OWN_", "ours");
  EXPECT_STREQ(std::getenv("TUVIR_PROBE_OWN"), "ours");
  EXPECT_STREQ(std::getenv("TUVIR_PROBE_USERS"), "theirs");

  const fs::path out = dir / "report";
  ASSERT_TRUE(start_detached(PROCESS_PROBE, {out.string()}));
  ASSERT_TRUE(wait_for([&] { return fs::exists(out); }));
  auto report = read_report(out);
  EXPECT_EQ(report.count("env:TUVIR_PROBE_OWN"), 0u);
  EXPECT_EQ(report.count("env:TUVIR_PROBE_OWN_"), 0u);
  EXPECT_EQ(report["env:TUVIR_PROBE_USERS"], "theirs");
  EXPECT_EQ(report["env:TUVIR_PROBE_PLAIN"], "plain");
  EXPECT_TRUE(wait_for([&] { return reaped(std::stoi(report["pid"])); }));
}

TEST_F(ProcessTest, ProgramsAreLookedUpOnThePath) {
  const fs::path probe(PROCESS_PROBE);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir.string() + ":" + probe.parent_path().string()).c_str(), 1);
  const fs::path out = dir / "report";
  const bool started = start_detached(probe.filename().string(), {out.string()});
  setenv("PATH", saved.c_str(), 1);

  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_for([&] { return fs::exists(out); }));
  const pid_t pid = std::stoi(read_report(out)["pid"]);
  EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAFailureAndLeavesNoChild) {
  const fs::path not_executable = dir / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  const std::vector<std::string> programs{"tuvir-no-such-program", "/nonexistent/program",
                                          not_executable.string(), ""};
  for (const auto& program : programs) {
    EXPECT_FALSE(start_detached(program, {"x"})) << program;
  }
  // Earlier tests waited for their children to be reaped, so no child of ours may remain.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, TheCallerDoesNotWaitForTheChild) {
  // "sleep" outlives the call by far; start_detached returns while it runs, and the child is
  // reaped later by itself. Nothing here depends on how long anything takes.
  const fs::path out = dir / "pid";
  ASSERT_TRUE(start_detached("sh", {"-c",
                                    "echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\" && "
                                    "exec sleep 3600",
                                    out.string()}));
  ASSERT_TRUE(wait_for([&] { return fs::exists(out); }));
  pid_t pid = 0;
  std::ifstream(out) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(reaped(pid)) << "still running";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
}

}  // namespace
