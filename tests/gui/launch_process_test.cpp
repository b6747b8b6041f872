// The real executable's launch refusals: the marker line on standard error and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Status stays -1 when the pipe or the spawn fails, or when the child does not exit normally; err
// holds all of the child's standard error.
struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the executable with these arguments and the test's own environment, reading standard error
// to its end before reaping the child.
Outcome launch(const std::vector<std::string>& args, bool without_display = false) {
  std::vector<char*> argv{const_cast<char*>(QM_APP_PATH)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // A prefix test: with both display variables dropped, the child finds no display to open.
    if (without_display && (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
    env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard error becomes the pipe's write end; the duplicate has no close-on-exec
  // flag, so it outlives the exec while both original ends close.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QM_APP_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Outcome out;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return out;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.err.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Standard error must hold exactly the marker line and nothing more.
TEST(LaunchProcess, EveryArgumentIsRefusedWithItsMarkerLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--profile-dir="}, "QM_VREMO_LAUNCH_FAILED: The release build does not accept a profile override.\n"},
      {{"--profile-dir"}, "QM_VREMO_LAUNCH_FAILED: Unknown Quillmere Desktop Vremo launch argument.\n"},
      {{"--help", "--profile-dir=/tmp"}, "QM_VREMO_LAUNCH_FAILED: Unknown Quillmere Desktop Vremo launch argument.\n"},
      {{"\xff"}, "QM_VREMO_LAUNCH_FAILED: Vremo launch arguments must be valid Unicode.\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = launch(c.args);
    EXPECT_EQ(o.status, 1) << c.line;
    EXPECT_EQ(o.err, c.line);
  }
}

TEST(LaunchProcess, WithoutADisplayTheLaunchFails) {
  const Outcome o = launch({}, true);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "QM_VREMO_LAUNCH_FAILED: failed to initialize the display\n");
}

}  // namespace
