#include "linux/sandbox_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"

namespace qm::sandbox_folders {
namespace {

constexpr std::string_view kPrefix = "webkit-";
constexpr const char* kInfo = "bwrapinfo.json";

// Calls `each(name)` for every entry of the open folder `folder` but "." and "..". It reads with
// getdents64 into a buffer on the stack, so the process left behind at exit may use it too.
template <typename Each>
void for_each_entry(int folder, Each&& each) {
  alignas(dirent64) char buffer[2048];
  for (;;) {
    const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      each(name);
    }
  }
}

Fd open_folder(int parent, const char* name) {
  return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Empties the folder `name` of `parent` of its files and links (a link itself goes, never what it
// points to) and removes it. A folder inside is never entered: it stays, and so does `name`.
// System calls only, for the process left behind at exit.
void remove_folder(int parent, const char* name) {
  {
    const Fd folder = open_folder(parent, name);
    if (!folder) return;
    for_each_entry(folder.get(), [&](const char* entry) { ::unlinkat(folder.get(), entry, 0); });
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A descriptor of the process `pid`. The system call is made directly: Debian 12's C library
// declares pidfd_open without C linkage.
Fd open_process(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool ended(const Fd& process) {
  pollfd watch{process.get(), POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
}

// The pid of the sandbox's first process as bubblewrap wrote it, read from a plain file (not a
// link); none until bubblewrap has written it.
std::optional<pid_t> sandbox_process(int folder) {
  Fd info(::openat(folder, kInfo, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!info || ::fstat(info.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::array<char, 4096> text{};
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::read(info.get(), text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  const auto value = json::read(std::string_view(text.data(), length));
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* pid = value->as_object().if_contains("child-pid");
  if (pid == nullptr || !pid->is_int64() || pid->as_int64() <= 0 || pid->as_int64() > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid->as_int64());
}

enum class Life { Unknown, Running, Ended };

struct Look {
  Life life = Life::Unknown;
  Fd process;
};

Look look(int flatpak, const char* name) {
  const Fd folder = open_folder(flatpak, name);
  if (!folder) return {};
  const auto pid = sandbox_process(folder.get());
  if (!pid) return {};
  Fd process = open_process(*pid);
  if (!process) return {errno == ESRCH ? Life::Ended : Life::Unknown, Fd()};
  // A process that has ended but is not yet reaped still has its pid.
  if (ended(process)) return {Life::Ended, Fd()};
  return {Life::Running, std::move(process)};
}

// Closes every descriptor of this process but the ones in `keep` (ascending).
void close_all_but(const std::vector<int>& keep) {
  unsigned from = 0;
  for (const int fd : keep) {
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

}  // namespace

Folders::Folders(std::string runtime, pid_t launcher) : runtime_(std::move(runtime)), launcher_(launcher) {
  if (const Fd flatpak = open_flatpak()) {
    for_each_entry(flatpak.get(), [&](const char* name) {
      if (ours(name)) earlier_.emplace_back(name);
    });
  }
}

bool Folders::ours(std::string_view name) const {
  if (!name.starts_with(kPrefix)) return false;
  const std::string pid = std::to_string(launcher_) + "-";
  std::string_view rest = name.substr(kPrefix.size());
  if (!rest.starts_with(pid)) return false;
  rest.remove_prefix(pid.size());
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::find(earlier_.begin(), earlier_.end(), name) == earlier_.end();
}

Fd Folders::open_flatpak() const {
  // The runtime folder is the one the environment names, as WebKit takes it; below it no link is
  // followed.
  const Fd runtime(::open(runtime_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!runtime) return Fd();
  return open_folder(runtime.get(), ".flatpak");
}

std::vector<Running> Folders::sweep() {
  std::vector<Running> running;
  const Fd flatpak = open_flatpak();
  if (!flatpak) return running;
  std::vector<std::string> names;
  for_each_entry(flatpak.get(), [&](const char* name) {
    if (ours(name)) names.emplace_back(name);
  });
  for (std::string& name : names) {
    Look found = look(flatpak.get(), name.c_str());
    if (found.life == Life::Ended) remove_folder(flatpak.get(), name.c_str());
    if (found.life == Life::Running) running.push_back(Running{std::move(name), std::move(found.process)});
  }
  return running;
}

bool Folders::remove_ended(const Running& sandbox) {
  if (!ours(sandbox.name) || !sandbox.process || !ended(sandbox.process)) return false;
  const Fd flatpak = open_flatpak();
  if (!flatpak) return false;
  remove_folder(flatpak.get(), sandbox.name.c_str());
  return !open_folder(flatpak.get(), sandbox.name.c_str());
}

pid_t Folders::remove_after_exit(const std::vector<Running>& running, std::chrono::milliseconds limit) {
  std::vector<pollfd> watches;
  std::vector<const char*> names;
  std::vector<int> keep;
  for (const Running& sandbox : running) {
    if (!ours(sandbox.name) || !sandbox.process) continue;
    watches.push_back(pollfd{sandbox.process.get(), POLLIN, 0});
    names.push_back(sandbox.name.c_str());
    keep.push_back(sandbox.process.get());
  }
  if (watches.empty()) return 0;
  const Fd flatpak = open_flatpak();
  if (!flatpak) return 0;
  keep.push_back(flatpak.get());
  std::sort(keep.begin(), keep.end());
  const auto until = std::chrono::steady_clock::now() + limit;

  const pid_t child = ::_Fork();
  if (child != 0) return std::max<pid_t>(child, 0);
  // The process left behind runs nothing but system calls: the other threads of the process it
  // was copied from may have held any lock. It keeps no descriptor but its own, so that no
  // connection of the web processes, and no pipe of whoever waits for this process's output,
  // stays open through it.
  close_all_but(keep);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &plain, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::size_t left = watches.size();
  while (left > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int ready = ::poll(watches.data(), watches.size(), static_cast<int>(std::min<std::int64_t>(wait, INT_MAX)));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < watches.size() && ready > 0; ++i) {
      if (watches[i].fd < 0 || watches[i].revents == 0) continue;
      // Readable: the process has ended. Anything else leaves the folder as it is.
      if (watches[i].revents & POLLIN) remove_folder(flatpak.get(), names[i]);
      watches[i].fd = -1;  // poll passes over it from now on
      --left;
    }
  }
  ::_exit(0);
}

}  // namespace qm::sandbox_folders
