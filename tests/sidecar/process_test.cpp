// The spawn itself, seen through small system programs (Node resets signal dispositions and masks
// at its own start, so it cannot show what it inherited).
#include "sidecar/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "service_harness.h"

namespace qm::sidecar {
namespace {

using namespace std::chrono_literals;

// Retries only on EINTR and otherwise stops at end of stream or at an error, returning what
// arrived so far. It returns only once the child closes its output or exits.
std::string read_all(const Fd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// Runs the command through /bin/sh in the given directory, with PATH=/usr/bin:/bin as the only
// listed variable.
SpawnRequest shell(const std::string& command, const testing::fs::path& directory) {
  return SpawnRequest{"/bin/sh", {"-c", command}, directory, {"PATH=/usr/bin:/bin"}};
}

// Parses a field's hex mask from /proc/self/status text. The +2 skips the leading newline and the
// colon. A missing line yields all bits set, so any expectation of zero fails.
std::uint64_t status_mask(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
}

TEST(SpawnService, ChildLeadsItsGroupWithDefaultSignalsAndNoneOfOurDescriptors) {
  testing::Workspace workspace(testing::real_service());
  const auto marker = workspace.profile() / "marker";
  const int leaky = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);  // no close-on-exec
  ASSERT_GE(leaky, 0);
  // This process ignores SIGHUP and blocks SIGUSR2 while spawning, so the child's status shows
  // whether spawn_service reset both. Both are restored right after the three spawns.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &previous);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

  auto status = spawn_service(shell("exec cat /proc/self/status", workspace.profile()));
  auto descriptors = spawn_service(shell("exec ls -l /proc/self/fd/", workspace.profile()));
  auto directory = spawn_service(shell("exec /bin/pwd", workspace.profile()));

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGHUP, &previous, nullptr);
  ::close(leaky);
  ASSERT_TRUE(status && descriptors && directory);

  // A zombie keeps its group until reaped.
  EXPECT_EQ(::getpgid(status->child.pid), status->child.pid);
  status->input.reset();
  const std::string text = read_all(status->output);
  // Bit n-1 of the mask stands for signal n.
  EXPECT_EQ(status_mask(text, "SigIgn") & (1ull << (SIGHUP - 1)), 0u);
  EXPECT_EQ(status_mask(text, "SigBlk"), 0u);

  const std::string listing = read_all(descriptors->output);
  EXPECT_EQ(listing.find(marker.string()), std::string::npos) << listing;
  EXPECT_EQ(read_all(directory->output), testing::fs::canonical(workspace.profile()).string() + "\n");

  // Each child must exit, and its whole process group must be gone, including anything the child
  // started.
  for (auto* spawned : {&*status, &*descriptors, &*directory}) {
    EXPECT_TRUE(wait_until_exit(spawned->child, 20s));
    EXPECT_TRUE(testing::group_gone(spawned->child.pid));
  }
}

TEST(SpawnService, FailsWithTheSystemsText) {
  testing::Workspace workspace(testing::real_service());
  const auto missing_directory = spawn_service(shell("exit 0", workspace.profile() / "missing"));
  ASSERT_FALSE(missing_directory);
  // The error is a fixed prefix followed by the system's text: changing into a missing directory
  // gives ENOENT, and executing a directory gives EACCES.
  EXPECT_EQ(missing_directory.error(), "Start bundled Node: No such file or directory");
  const auto not_executable =
      spawn_service(SpawnRequest{workspace.profile(), {}, workspace.profile(), {"PATH=/usr/bin:/bin"}});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Start bundled Node: Permission denied");
}

TEST(WaitUntilExit, AnswersFalseWhileRunningAndTrueOnceExited) {
  testing::Workspace workspace(testing::real_service());
  auto spawned = spawn_service(shell("exec sleep 30", workspace.profile()));
  ASSERT_TRUE(spawned);
  EXPECT_FALSE(wait_until_exit(spawned->child, 0ms));
  // The signal goes to the child's whole process group.
  EXPECT_TRUE(signal_group(spawned->child.pid, SIGKILL));
  EXPECT_TRUE(wait_until_exit(spawned->child, 20s));
  EXPECT_FALSE(wait_until_exit(spawned->child, 0ms));  // already reaped: the question fails
  EXPECT_TRUE(testing::group_gone(spawned->child.pid));
}

}  // namespace
}  // namespace qm::sidecar
