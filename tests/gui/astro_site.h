#pragma once
// The real Astro test site (tests/fixtures/astro-site) served by its development server for the
// tests that load previews. Each server runs on a private copy of the site (its own caches, so
// servers side by side never share one) on 127.0.0.1 and a free port, in a process group of its
// own with a private HOME and no telemetry or update checks; the whole group is stopped when the
// site object goes, and nothing is left behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::gui_test {

class AstroSite {
 public:
  // The first start of a copy optimises the site's dependencies; on a loaded machine that takes a
  // while, so the server gets generous time to answer (60 s).
  static constexpr std::chrono::seconds kStartLimit{60};
  // How long the group gets to end after SIGTERM before it is killed (10 s), and then to go (10 s).
  static constexpr std::chrono::seconds kStopLimit{10};

  // Starts a server; none, with the reason in `error`, when it did not answer in time.
  static std::unique_ptr<AstroSite> start(std::string& error) {
    // Processes of the group that outlive their parent become this process's children, so that
    // stopping can wait for every one of them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::unique_ptr<AstroSite> site(new AstroSite());
    if (!site->launch(error)) return nullptr;
    if (!site->await_answer(error)) return nullptr;
    return site;
  }

  ~AstroSite() {
    stop();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  AstroSite(const AstroSite&) = delete;
  AstroSite& operator=(const AstroSite&) = delete;

  // The folder of the copy the server serves: the project root its source annotations lie under.
  const std::filesystem::path& root() const { return root_; }
  // "http://127.0.0.1:PORT".
  const std::string& origin() const { return origin_; }
  // What the server has written so far.
  std::string log() const {
    std::ifstream in(root_ / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Whether the server answers a GET of `path` with 200; the first request of a page has the
  // server compile it, which later loads of the page are then spared.
  bool serves(std::string_view path) const { return answers(port_, path); }
  // True while any process of the server's group exists.
  bool running() const { return pgid_ > 0 && (::kill(-pgid_, 0) == 0 || errno != ESRCH); }

  // Stops the whole group and waits until none of it is left.
  void stop() {
    if (pgid_ <= 0) return;
    ::kill(-pgid_, SIGTERM);
    if (!await_group_end()) {
      ::kill(-pgid_, SIGKILL);
      await_group_end();
    }
    pgid_ = 0;
  }

 private:
  AstroSite() = default;

  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }

  bool launch(std::string& error) {
    char pattern[] = "/tmp/qm-astro-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return (error = "no folder for the site's copy"), false;
    root_ = pattern;
    // The physical path, as the server's working folder reports it in its source annotations.
    std::error_code unresolved;
    if (auto physical = std::filesystem::canonical(root_, unresolved); !unresolved) root_ = std::move(physical);
    const std::filesystem::path site = QM_ASTRO_SITE;
    std::error_code failed;
    for (const char* part : {"package.json", "astro.config.mjs", "src"}) {
      std::filesystem::copy(site / part, root_ / part, std::filesystem::copy_options::recursive, failed);
      if (failed) return (error = "copying the site: " + failed.message()), false;
    }
    std::filesystem::create_directory_symlink(site / "node_modules", root_ / "node_modules", failed);
    std::filesystem::create_directory(root_ / "home", failed);
    if (failed) return (error = "preparing the site's copy: " + failed.message()), false;

    // The port is free now; should another process take it first, the server picks the next one
    // and says so, and the address is read from what it prints.
    const std::string port = std::to_string(free_port());
    const std::string node = QM_NODE;
    const std::string astro = (site / "node_modules/astro/astro.js").string();
    std::vector<std::string> args = {node, astro, "dev", "--host", "127.0.0.1", "--port", port};
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                    "HOME=" + (root_ / "home").string(), "ASTRO_TELEMETRY_DISABLED=1",
                                    "ASTRO_DISABLE_UPDATE_CHECK=true", "NO_COLOR=1"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (root_ / "server.log").string();
    const std::string dir = root_.string();

    const pid_t pid = ::fork();
    if (pid < 0) return (error = "fork failed"), false;
    if (pid == 0) {
      // The child: its own process group, killed with this process should the test die first.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // Also set here, so that the group exists before anything signals it.
    ::setpgid(pid, pid);
    pgid_ = pid;
    return true;
  }

  // A plain HTTP/1.0 request for `path`: true when the answer's status is 200.
  static bool answers(int port, std::string_view path = "/") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request =
          "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string head;
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        // The first page is rendered on request; a cold server takes its time over it (20 s).
        while (head.find("\r\n") == std::string::npos && ::poll(&p, 1, 20000) == 1) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          head.append(buffer, static_cast<std::size_t>(n));
        }
        ok = head.starts_with("HTTP/1.1 200") || head.starts_with("HTTP/1.0 200");
      }
    }
    ::close(fd);
    return ok;
  }

  // Waits until the server prints its address and then answers "/" with 200.
  bool await_answer(std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    static const std::regex address(R"(http://127\.0\.0\.1:([0-9]+)/)");
    std::optional<int> port;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pgid_, &status, WNOHANG) == pgid_) {
        error = "the development server ended:\n" + log();
        return false;
      }
      if (!port) {
        std::smatch m;
        const std::string text = log();
        if (std::regex_search(text, m, address)) port = std::stoi(m[1]);
      }
      if (port && answers(*port)) {
        port_ = *port;
        origin_ = "http://127.0.0.1:" + std::to_string(*port);
        return true;
      }
      // Checked again after a short pause: the server reports readiness only in its output.
      ::poll(nullptr, 0, 50);
    }
    error = "the development server did not answer within the limit:\n" + log();
    return false;
  }

  // Reaps the group's processes until none is left; false when some remain after the limit.
  bool await_group_end() {
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    for (;;) {
      int status = 0;
      while (::waitpid(-pgid_, &status, WNOHANG) > 0) {
      }
      if (::kill(-pgid_, 0) != 0 && errno == ESRCH) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The group ends on its own time after the signal; look again shortly.
      ::poll(nullptr, 0, 20);
    }
  }

  std::filesystem::path root_;
  pid_t pgid_ = 0;
  int port_ = 0;
  std::string origin_;
};

}  // namespace qm::gui_test
