// A process of the application that ends while another of its threads still posts work to the main
// loop, as a thread left over from a start that failed may (a late reply, the start-up watch): the
// process ends with its own status instead of crashing on its way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qm/app.h"

extern char** environ;

namespace {

// Set in the environment of the copy of this test that plays the ending process.
constexpr const char* kEndingProcess = "QM_TEST_ENDING_PROCESS";
constexpr const char* kFilter = "--gtest_filter=ProcessExit.EndsCleanlyWhileAnotherThreadStillPostsWork";

struct Ended {
  int status = -1;
  std::string output;
};

// Runs this test again in a process of its own, as the ending process.
Ended run_ending_process() {
  std::vector<std::string> env_text{std::string(kEndingProcess) + "=1"};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = kFilter;
  char* argv[] = {self.data(), filter.data(), nullptr};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ended ended;
  if (spawned != 0) {
    ::close(out[0]);
    return ended;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) ended.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, &ended.status, 0);
  return ended;
}

TEST(ProcessExit, EndsCleanlyWhileAnotherThreadStillPostsWork) {
  if (std::getenv(kEndingProcess) != nullptr) {
    // The ending process: a thread posts without end, and the process ends once it has begun.
    ASSERT_TRUE(qm_app_init()) << "no display";
    static std::atomic<bool> posting{false};
    std::thread([] {
      for (;;) {
        (void)qm_app_post([](void*) {}, nullptr, nullptr);
        posting = true;
      }
    }).detach();
    while (!posting) std::this_thread::yield();
    return;
  }
  // A few runs, since the thread may happen not to post in the short time the exit takes.
  for (int run = 0; run < 3; ++run) {
    const Ended ended = run_ending_process();
    ASSERT_TRUE(WIFEXITED(ended.status)) << "ended by signal " << WTERMSIG(ended.status) << "\n" << ended.output;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0) << ended.output;
  }
}

}  // namespace
