#pragma once
// Starting and ending the service process on Linux.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fd.h"
#include "support/result.h"

namespace qm::sidecar {

// The running service process. It leads its own process group, so its id is also the group's.
struct Child {
  pid_t pid = -1;
};

// What a spawn hands back: the process and our ends of its two pipes.
struct Spawned {
  Child child;
  Fd input;   // write end of the service's standard input
  Fd output;  // read end of the service's standard output
};

struct SpawnRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments;    // after the program name
  std::filesystem::path working_directory;
  std::vector<std::string> environment;  // "NAME=value", the whole environment
};

// Spawns the program as the leader of a new process group, with new pipes for standard input and
// output and standard error inherited. The child starts with default signal dispositions, an empty
// signal mask and no other descriptor of ours. Fails with "Start bundled Node: " and the system's
// error text.
Result<Spawned> spawn_service(const SpawnRequest& request);

// Polls without blocking, every `poll`, until the process has exited (and is reaped) or the limit
// has passed. True when it exited; false on time-out or when the question itself fails.
bool wait_until_exit(Child& child, std::chrono::milliseconds limit,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(25));

// Waits for the process without a time limit; errors are ignored.
void reap(Child& child);

// Sends a signal to every process of the group; false when nothing received it.
bool signal_group(pid_t group, int signal);

// Whether any process (a zombie included) still belongs to the group.
bool group_exists(pid_t group);

}  // namespace qm::sidecar
