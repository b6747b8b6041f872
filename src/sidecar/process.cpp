#include "sidecar/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace qm::sidecar {

namespace {

// Capacity asked for each of the service's pipes (1 MiB, the usual most an unprivileged process may ask).
constexpr int kPipeCapacity = 1024 * 1024;

Failure start_failure(int error) {
  return fail("Start bundled Node: " + std::system_category().message(error));
}

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Pipes are made close-on-exec so that a spawn on another thread never inherits them; the dup2
// onto 0 and 1 in the child clears the flag on the copies the service keeps.
Result<std::pair<Fd, Fd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return start_failure(errno);
  // Room for a whole large frame (an upload chunk of 256 KiB, a flow save of 576 KiB) in the pipe
  // itself: its writer is then not woken and put back to sleep once per 64 KiB while the reader
  // catches up. Best effort: where the system allows less, the pipe keeps its size.
  (void)::fcntl(ends[1], F_SETPIPE_SZ, kPipeCapacity);
  return std::pair<Fd, Fd>(Fd(ends[0]), Fd(ends[1]));
}

}  // namespace

Result<Spawned> spawn_service(const SpawnRequest& request) {
  auto input = make_pipe();
  if (!input) return fail(input.error());
  auto output = make_pipe();
  if (!output) return fail(output.error());
  auto& [input_read, input_write] = *input;
  auto& [output_read, output_write] = *output;

  FileActions actions;
  int rc = posix_spawn_file_actions_adddup2(&actions.value, input_read.get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, output_write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions.value, request.working_directory.c_str());
  // Whatever descriptors the rest of the application opened without close-on-exec stay with us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);
  if (rc != 0) return start_failure(rc);

  Attributes attributes;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Leader of a new group (group id 0 means "my own id"); dispositions we changed, such as the
  // ignored SIGPIPE, and any mask of the spawning thread are not passed on.
  rc = posix_spawnattr_setflags(&attributes.value,
                                POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes.value, 0);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.value, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.value, &none);
  if (rc != 0) return start_failure(rc);

  const std::string program = request.executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : request.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(), envp.data());
  if (rc != 0) return start_failure(rc);
  return Spawned{Child{pid}, std::move(input_write), std::move(output_read)};
}

bool wait_until_exit(Child& child, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

void reap(Child& child) {
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool signal_group(pid_t group, int signal) { return group > 0 && ::kill(-group, signal) == 0; }

bool group_exists(pid_t group) { return group > 0 && (::kill(-group, 0) == 0 || errno == EPERM); }

}  // namespace qm::sidecar
