// The page commands start the real helper programs by name: stand-ins of the same names, found on
// the PATH, record what they were started with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/page_commands.hpp"
#include "app/tray_menu.hpp"
#include "fake_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Polls the condition every 10 ms and gives up, returning false, once 60 s pass without it
// holding.
bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class PageCommandsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tuvir-tools-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so afterwards `pattern` names the
    // created folder; a null result stops SetUp.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    for (const char* tool : {"canberra-gtk-play", "xdg-open"}) {
      const fs::path script = dir / tool;
      std::ofstream(script) << "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\n"
                               "mv \"$0.part\" \"$0.args\"\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    tuvir::app::testing::reset_menu_state();
  }
  void TearDown() override {
    // Also undoes the "/nonexistent" PATH that MissingToolsAreNoFailure sets.
    setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(dir);
  }

  bool call(const std::string& command, nlohmann::json payload) {
    // Stays false if the responder is never called, so a command that answers nothing counts as a
    // failure.
    bool ok = false;
    tuvir::shell::Invocation invocation{
        command, std::move(payload),
        tuvir::shell::Responder([&](bool o, nlohmann::json) { ok = o; }), std::nullopt};
    return tuvir::app::handle_invoke(shell->handle(), invocation) && ok;
  }

  // The arguments the stand-in `tool` was started with, once it has run.
  std::vector<std::string> arguments_of(const std::string& tool) {
    const fs::path record = dir / (tool + ".args");
    // An EXPECT rather than an ASSERT: a tool that never ran is reported, and an empty list is
    // returned.
    EXPECT_TRUE(wait_for([&] { return fs::exists(record); })) << tool << " did not run";
    std::vector<std::string> args;
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) args.push_back(line);
    return args;
  }

  fs::path dir;
  std::string saved_path;
  std::shared_ptr<tuvir::testing::FakeBackend> shell = tuvir::testing::FakeBackend::make();
};

TEST_F(PageCommandsProcessTest, PomodoroDonePlaysTheSystemSound) {
  ASSERT_TRUE(call("pomodoro_done", {{"minutes", 25}}));
  EXPECT_THAT(arguments_of("canberra-gtk-play"), ElementsAre("--id=complete"));
}

TEST_F(PageCommandsProcessTest, OpenExternalHandsTheAddressToTheOpener) {
  // The space, $( ), backquotes, & and # would be split or run by a shell; the test checks the
  // address reaches the opener as one unchanged argument.
  const std::string url = "https://h/a b?c=$(x)&d=`y`#e";
  ASSERT_TRUE(call("open_external", {{"url", url}}));
  EXPECT_THAT(arguments_of("xdg-open"), ElementsAre(url));
}

TEST_F(PageCommandsProcessTest, MissingToolsAreNoFailure) {
  // With neither tool found, both commands must still report success.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_TRUE(call("pomodoro_done", {{"minutes", 25}}));
  EXPECT_TRUE(call("open_external", {{"url", "https://h/"}}));
}

}  // namespace
