// The real executable shows its window and, closed as a window manager closes it, leaves with
// status 0, nothing of its own left running and no folder of its sandboxes left behind.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_table.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using qm::gui_test::ProcessEntry;
using qm::gui_test::process_table;

constexpr const char* kTitle = "Quillmere Desktop Vremo Candidate";

// Polls until the condition holds or the time is up; whether it held.
bool poll_until(std::chrono::steady_clock::duration limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The process that owns a window, as its toolkit announces it; 0 when it does not.
pid_t owner_of(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The viewable top-level window with the title that the process shows, if any (other tests may
// show windows of the same title on the same display).
std::optional<Window> find_window(Display* display, pid_t pid) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) && name != nullptr && std::string(name) == kTitle &&
        owner_of(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

void send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Live processes whose parent is this process (orphans of the application come here, see below).
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> out;
  for (const ProcessEntry& process : process_table()) {
    if (process.parent == ::getpid() && process.state != 'Z') out.push_back(process.pid);
  }
  return out;
}

TEST(QuitProcess, ClosingTheWindowEndsTheApplicationWithNothingLeftRunningOrBehind) {
  // Processes the application leaves behind are handed to this process instead of to init.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Other tests' windows come and go while the tree is read: a window gone meanwhile is simply not
  // the one looked for (Xlib's own handler would end this process).
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  char pattern[] = "/tmp/qm-quit-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home);
  env_text.push_back("XDG_DATA_HOME=" + home + "/share");
  env_text.push_back("XDG_CACHE_HOME=" + home + "/cache");
  env_text.push_back("XDG_CONFIG_HOME=" + home + "/config");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QM_APP_PATH), nullptr};

  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, QM_APP_PATH, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  std::string err;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<std::size_t>(n));
  });

  std::optional<Window> window;
  const bool shown = poll_until(60s, [&] { return (window = find_window(display, pid)).has_value(); });
  int status = -1;
  if (shown) {
    send_close(display, *window);
    poll_until(30s, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  }
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  XCloseDisplay(display);
  reader.join();
  ::close(err_pipe[0]);
  EXPECT_TRUE(shown) << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  EXPECT_EQ(err.find("QM_VREMO_"), std::string::npos) << err;

  // Everything the application started ends with it.
  const bool none_left = poll_until(20s, [] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return children_of_this_process().empty();
  });
  EXPECT_TRUE(none_left) << children_of_this_process().size() << " processes left";
  for (pid_t left : children_of_this_process()) ::kill(left, SIGKILL);

  // The folders WebKit's sandbox made for it (with no runtime folder set, in the cache folder) are
  // gone with its sandboxes.
  const std::string flatpak = home + "/cache/.flatpak";
  EXPECT_TRUE(std::filesystem::is_directory(flatpak));
  std::vector<std::string> folders_left;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(flatpak, error)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("webkit-" + std::to_string(pid) + "-")) folders_left.push_back(name);
  }
  EXPECT_TRUE(folders_left.empty()) << folders_left.size() << " folders left, the first " << folders_left.front();
  std::filesystem::remove_all(home);
}

}  // namespace
