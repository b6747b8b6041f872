#pragma once
// What the passive reader's gui tests share: GTK in this process with a private temporary folder
// (where the readers' rule folders appear and must go again), the loopback fixture server in a
// process of its own, and a main loop driven until a condition holds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "qm/app.h"

extern char** environ;

namespace qm::gui_test {

// Runs the main loop until `done` holds or `limit` has passed, waking every 50 ms to notice it.
inline bool pump_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// A loopback server of tests/fixtures (by default the passive reader's), ended by its pid.
class FixtureServer {
 public:
  bool start(const std::string& script = QM_PASSIVE_SERVER, const std::vector<std::string>& arguments = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {QM_NODE, script};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, QM_NODE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = 0;
      return false;
    }
    fd_ = out[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    pump_for([&] { return log().find('\n') != std::string::npos; }, std::chrono::seconds(30));
    const std::string first = log_.substr(0, log_.find('\n'));
    if (!first.starts_with("listening ")) return false;
    port_ = first.substr(10);
    return true;
  }
  ~FixtureServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + port_; }
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  // Every line the server wrote so far ("HOST PATH" per request).
  const std::string& log() {
    char buffer[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0) log_.append(buffer, static_cast<std::size_t>(n));
    return log_;
  }
  bool requested(std::string_view path) { return log().find(" " + std::string(path) + "\n") != std::string::npos; }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string port_;
  std::string log_;
};

class PassiveGui : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-passive-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pattern, resolved), nullptr);
    home_ = resolved;
    std::filesystem::create_directories(home_ / "tmp");
    // GLib reads the temporary folder once: set before anything asks for it.
    ::setenv("TMPDIR", (home_ / "tmp").c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
    ASSERT_TRUE(qm_app_init()) << "no display";
    if (serve_) {
      ASSERT_TRUE(server_.start()) << "the fixture server did not start";
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  // The rule folders (the readers' by default) that exist now.
  std::vector<std::filesystem::path> rule_folders(std::string_view prefix = "qm-appearance-rules-") const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "tmp")) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }

  bool serve_ = true;  // start the fixture server
  std::filesystem::path home_;
  FixtureServer server_;
};

}  // namespace qm::gui_test
