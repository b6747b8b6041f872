#include "shell/project_link.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "shell/service.h"
#include "support/threads.h"
#include "support/url.h"

namespace qm::shell::project_link {

// The bounded channel between the intake (sender) and the forwarder (receiver).
struct Ingress::Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> links;
  bool sender_gone = false;
  bool receiver_gone = false;

  bool try_send(std::string link) {
    std::lock_guard lock(mutex);
    if (receiver_gone || links.size() >= kWaitingLinks) return false;
    links.push_back(std::move(link));
    arrived.notify_one();
    return true;
  }
  // The next link, waiting without a time limit; none once the sender is gone and nothing waits.
  std::optional<std::string> receive() {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [this] { return !links.empty() || sender_gone; });
    if (links.empty()) return std::nullopt;
    std::string link = std::move(links.front());
    links.pop_front();
    return link;
  }
  void close_sender() {
    std::lock_guard lock(mutex);
    sender_gone = true;
    arrived.notify_one();
  }
  void close_receiver() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    links.clear();
  }
};

namespace {

// Writes the pending link, then every link that arrives, until the service is gone, a write fails
// or the intake closes the channel.
template <class Channel>
void forward(const std::shared_ptr<Channel>& channel, std::optional<std::string> next,
             const std::weak_ptr<DesktopService>& weak) {
  try {
    if (!next) next = channel->receive();
    while (next) {
      {
        const std::shared_ptr<DesktopService> service = weak.lock();
        if (!service || !service->send_project_link(std::move(*next))) break;
      }
      next = channel->receive();
    }
  } catch (...) {
    // The thread's edge: a failure here ends the forwarding like a failed write.
  }
  channel->close_receiver();
}

}  // namespace

std::optional<std::string> accepted(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme != kScheme || parsed->href.size() > kMaxLinkBytes) return std::nullopt;
  return std::move(parsed->href);
}

bool detached_thread(std::function<void()> task) { return start_detached(std::move(task)); }

Ingress::Ingress(Spawn spawn) : spawn_(std::move(spawn)) {}

Ingress::~Ingress() {
  if (channel_) channel_->close_sender();
}

void Ingress::opened(const std::vector<std::string>& urls) {
  for (const std::string& text : urls) {
    auto link = accepted(text);
    if (!link) continue;
    if (channel_) {
      (void)channel_->try_send(std::move(*link));
    } else {
      pending_ = std::move(*link);
    }
  }
}

void Ingress::ready(const std::shared_ptr<DesktopService>& service) {
  if (channel_) return;
  channel_ = std::make_shared<Channel>();
  std::optional<std::string> first = std::exchange(pending_, std::nullopt);
  const bool started =
      spawn_([channel = channel_, first = std::move(first), weak = std::weak_ptr<DesktopService>(service)]() mutable {
        forward(channel, std::move(first), weak);
      });
  // Without a forwarder, links are simply not forwarded.
  if (!started) channel_->close_receiver();
}

}  // namespace qm::shell::project_link
