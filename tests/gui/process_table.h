#pragma once
// The processes of the machine as /proc lists them, for tests that look at what the application
// started: which processes it left behind, and where its web processes run.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qm::gui_test {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = 0;
  std::string name;  // the kernel keeps 15 bytes of it
};

inline std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, so split at the last ")".
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry process;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &process.state, &parent) != 2) continue;
    process.pid = static_cast<pid_t>(std::stol(name));
    process.parent = static_cast<pid_t>(parent);
    process.name = line.substr(open + 1, close - open - 1);
    out.push_back(std::move(process));
  }
  return out;
}

// The processes below this one whose name is `comm`.
inline std::vector<std::string> descendants_named(std::string_view comm) {
  const std::vector<ProcessEntry> table = process_table();
  std::vector<std::string> found;
  std::vector<pid_t> queue{::getpid()};
  while (!queue.empty()) {
    const pid_t parent = queue.back();
    queue.pop_back();
    for (const ProcessEntry& process : table) {
      if (process.parent != parent) continue;
      if (process.name == comm) found.push_back(std::to_string(process.pid));
      queue.push_back(process.pid);
    }
  }
  return found;
}

}  // namespace qm::gui_test
