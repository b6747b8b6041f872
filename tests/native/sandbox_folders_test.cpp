#include "linux/sandbox_folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::sandbox_folders {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr pid_t kLauncher = 31337;

// A process of the test that runs until it is released.
class Child {
 public:
  Child() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // It keeps only its own end, so that another child never holds this one's release open.
      ::dup2(ends[0], 0);
      ::close_range(3, ~0U, 0);
      char byte;
      (void)!::read(0, &byte, 1);
      ::_exit(0);
    }
    ::close(ends[0]);
    release_ = ends[1];
  }
  ~Child() { end(); }
  pid_t pid() const { return pid_; }
  void end() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
  int release_ = -1;
};

// The pid of a process that has ended and been reaped.
pid_t ended_pid() {
  Child child;
  child.end();
  return child.pid();
}

class SandboxFoldersTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qm-sandbox-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    runtime_ = root_ + "/run";
    fs::create_directories(runtime_ + "/.flatpak");
    fs::create_directories(root_ + "/outside");
    write(root_ + "/outside/file", "kept");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string at(const std::string& name) const { return runtime_ + "/.flatpak/" + name; }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(at(name))); }

  // A folder as the sandbox leaves it, with "bwrapinfo.json" naming `pid`; `info` instead of that.
  void sandbox(const std::string& name, pid_t pid, std::optional<std::string> info = std::nullopt) {
    fs::create_directory(at(name));
    write(at(name) + "/bwrapinfo.json",
          info.value_or("{\n    \"child-pid\": " + std::to_string(pid) + ",\n    \"pid-namespace\": 4026532176\n}"));
  }

  std::string root_;
  std::string runtime_;
};

TEST_F(SandboxFoldersTest, OnlyTheFoldersOfOurOwnSandboxesThatHaveEndedGo) {
  const pid_t gone = ended_pid();
  // Left by an earlier process that had our pid.
  sandbox("webkit-31337-5", gone);
  Folders folders(runtime_, kLauncher);

  struct Case {
    std::string name;
    std::optional<pid_t> pid;  // none: `info` instead
    std::string info;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"webkit-31337-1", gone, "", true},
      {"webkit-31337-2", ::getpid(), "", false},                 // still running
      {"webkit-31337-3", std::nullopt, "", false},               // not written yet
      {"webkit-31337-4", std::nullopt, "{\"child-pid\": \"1\"}", false},
      {"webkit-31337-6", std::nullopt, "{\"child-pid\": 0}", false},
      {"webkit-31337-7", std::nullopt, "{\"pid\": 1", false},
      {"webkit-31338-1", gone, "", false},                       // another process's
      // Names of another shape.
      {"webkit-313370-1", gone, "", false},
      {"webkit-31337-", gone, "", false},
      {"webkit-31337-1a", gone, "", false},
      {"webkit-31337-1-2", gone, "", false},
      {"webkit-31337", gone, "", false},
      {"xwebkit-31337-1", gone, "", false},
  };
  for (const Case& c : cases) {
    sandbox(c.name, c.pid.value_or(0), c.pid ? std::nullopt : std::optional(c.info));
  }
  // A file, not a folder.
  write(at("webkit-31337-8"), "{\"child-pid\": " + std::to_string(gone) + "}");

  std::set<std::string> running;
  for (const Running& sandbox : folders.sweep()) running.insert(sandbox.name);
  EXPECT_EQ(running, std::set<std::string>{"webkit-31337-2"});
  for (const Case& c : cases) EXPECT_EQ(!exists(c.name), c.removed) << c.name;
  EXPECT_TRUE(exists("webkit-31337-5"));
  EXPECT_TRUE(exists("webkit-31337-8"));
}

TEST_F(SandboxFoldersTest, NoLinkIsFollowedAndNoFolderInsideIsEntered) {
  const pid_t gone = ended_pid();
  Folders folders(runtime_, kLauncher);
  // A runtime folder whose ".flatpak" is a link to the other's.
  const std::string linked_runtime = root_ + "/linked-run";
  fs::create_directory(linked_runtime);
  fs::create_directory_symlink(runtime_ + "/.flatpak", linked_runtime + "/.flatpak");
  Folders linked(linked_runtime, kLauncher);
  const std::string outside = root_ + "/outside";
  write(outside + "/bwrapinfo.json", "{\"child-pid\": " + std::to_string(gone) + "}");
  // The folder's name is a link to a folder that looks like an ended sandbox's.
  fs::create_directory_symlink(outside, at("webkit-31337-1"));
  // The sandbox's information is a link.
  fs::create_directory(at("webkit-31337-2"));
  fs::create_symlink(outside + "/bwrapinfo.json", at("webkit-31337-2") + "/bwrapinfo.json");
  // An ended sandbox's folder holding links: they go, what they point to stays.
  sandbox("webkit-31337-3", gone);
  fs::create_directory_symlink(outside, at("webkit-31337-3") + "/folder-link");
  fs::create_symlink(outside + "/file", at("webkit-31337-3") + "/file-link");
  // An ended sandbox's folder holding a folder: that one is never entered, so both stay.
  sandbox("webkit-31337-4", gone);
  fs::create_directory(at("webkit-31337-4") + "/inner");
  write(at("webkit-31337-4") + "/inner/file", "kept");
  sandbox("webkit-31337-5", gone);

  EXPECT_TRUE(linked.sweep().empty());
  EXPECT_TRUE(exists("webkit-31337-5"));

  EXPECT_TRUE(folders.sweep().empty());
  EXPECT_TRUE(fs::is_symlink(at("webkit-31337-1")));
  EXPECT_TRUE(fs::is_symlink(at("webkit-31337-2") + "/bwrapinfo.json"));
  EXPECT_FALSE(exists("webkit-31337-3"));
  EXPECT_TRUE(fs::exists(at("webkit-31337-4") + "/inner/file"));
  EXPECT_FALSE(exists("webkit-31337-5"));
  // Nothing outside was touched.
  EXPECT_TRUE(fs::exists(outside + "/file"));
  EXPECT_TRUE(fs::exists(outside + "/bwrapinfo.json"));
}

TEST_F(SandboxFoldersTest, ARunningSandboxsFolderGoesOnceItsProcessEnds) {
  Folders folders(runtime_, kLauncher);
  Child child;
  sandbox("webkit-31337-1", child.pid());
  std::vector<Running> running = folders.sweep();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_FALSE(folders.remove_ended(running[0]));
  EXPECT_TRUE(exists("webkit-31337-1"));
  child.end();
  EXPECT_TRUE(folders.remove_ended(running[0]));
  EXPECT_FALSE(exists("webkit-31337-1"));
}

TEST_F(SandboxFoldersTest, TheProcessLeftAtExitRemovesEachFolderOnceItsSandboxEnds) {
  Folders folders(runtime_, kLauncher);
  Child first, second;
  sandbox("webkit-31337-1", first.pid());
  sandbox("webkit-31337-2", second.pid());
  // A pipe whose reader waits for every writer, as one that collects this process's output does.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t left = folders.remove_after_exit(folders.sweep(), 60s);
  ASSERT_GT(left, 0);
  ::close(output[1]);
  char byte;
  EXPECT_EQ(::read(output[0], &byte, 1), 0);
  ::close(output[0]);
  // The pipe closed while the process was still waiting: it holds none of the descriptors it was
  // born with.
  EXPECT_EQ(::waitpid(left, nullptr, WNOHANG), 0);
  EXPECT_TRUE(exists("webkit-31337-1"));
  EXPECT_TRUE(exists("webkit-31337-2"));

  first.end();
  second.end();
  int status = -1;
  ASSERT_EQ(::waitpid(left, &status, 0), left);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(exists("webkit-31337-1"));
  EXPECT_FALSE(exists("webkit-31337-2"));
}

TEST_F(SandboxFoldersTest, TheProcessLeftAtExitGivesUpAtItsLimitAndLeavesARunningSandboxsFolder) {
  Folders folders(runtime_, kLauncher);
  Child child;
  sandbox("webkit-31337-1", child.pid());
  const pid_t left = folders.remove_after_exit(folders.sweep(), 50ms);
  ASSERT_GT(left, 0);
  ASSERT_EQ(::waitpid(left, nullptr, 0), left);
  EXPECT_TRUE(exists("webkit-31337-1"));
  EXPECT_EQ(folders.remove_after_exit({}, 60s), 0);
}

}  // namespace
}  // namespace qm::sandbox_folders
