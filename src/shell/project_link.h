#pragma once
// Application links ("quillmere:...") that the desktop opens with the application, handed on to the
// local Desktop service as project-link messages. Before the application is ready only the latest
// link is kept; afterwards a forwarder thread writes them in order, and at most a few wait for it.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {
class DesktopService;
}

namespace qm::shell::project_link {

inline constexpr std::string_view kScheme = "quillmere";
// Longest link handed on, serialised (2 KiB).
inline constexpr std::size_t kMaxLinkBytes = 2048;
// Links that may wait while the forwarder writes: a burst beyond this is dropped rather than
// queued without bound.
inline constexpr std::size_t kWaitingLinks = 4;

// The serialised text of a link under the application's scheme (in any capitalisation) of at most
// 2,048 bytes; none for any other text.
std::optional<std::string> accepted(std::string_view text);

// Starts a thread running the task; false when no thread can be started.
using Spawn = std::function<bool(std::function<void()> task)>;
// A detached thread with no name and the default stack.
bool detached_thread(std::function<void()> task);

// Created empty (waiting) when the process starts and owned by the run-event handler. Main thread.
class Ingress {
 public:
  explicit Ingress(Spawn spawn = detached_thread);
  // Closes the channel: the forwarder ends once it has written what already waits.
  ~Ingress();
  Ingress(const Ingress&) = delete;
  Ingress& operator=(const Ingress&) = delete;

  // The links the desktop opened, in order; other texts are skipped. Waiting: the latest accepted
  // link replaces the pending one. Forwarding: handed to the forwarder without waiting, or dropped
  // when 4 already wait or the forwarder has ended.
  void opened(const std::vector<std::string>& urls);
  // Takes effect once: starts the forwarder with the pending link and a weak handle to the service,
  // so the forwarder never keeps the service alive. When no thread can be started, links are not
  // forwarded.
  void ready(const std::shared_ptr<DesktopService>& service);

 private:
  struct Channel;
  Spawn spawn_;
  std::optional<std::string> pending_;
  std::shared_ptr<Channel> channel_;  // set once forwarding
};

}  // namespace qm::shell::project_link
