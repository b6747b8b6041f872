#pragma once
// Helpers for the tests that run real service processes over real pipes: a resource directory
// laid out as the application's (node runtime link, service script), a profile directory, a probe
// that records what the reader thread hands on, and the check that no process is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contract/caller.h"
#include "sidecar/sidecar.h"

namespace qm::sidecar::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using contract::broker::BrokerMessage;

// Long enough for a loaded machine; a healthy run takes a fraction of it.
inline constexpr auto kPatience = 20s;

inline fs::path source_dir() { return fs::path(QM_SOURCE_DIR); }
inline fs::path fixture(const std::string& name) { return source_dir() / "tests/fixtures/sidecar" / name; }
inline fs::path real_service() { return source_dir() / "service/main.mjs"; }

inline fs::path node_program() {
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const fs::path candidate = fs::path(dir) / "node";
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
    }
  }
  return "/usr/bin/node";
}

// Orphaned grandchildren come back to this process, so that the group check can reap them and
// see the group really gone (the container's first process may never reap them).
inline void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

// Whether every process of the group has gone; reaps what came back to us meanwhile.
inline ::testing::AssertionResult group_gone(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    int status = 0;
    while (::waitpid(-group, &status, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) == -1 && errno == ESRCH) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-group, SIGKILL);  // so that a failing test still leaves nothing behind
      return ::testing::AssertionFailure() << "process group " << group << " is still there";
    }
    std::this_thread::sleep_for(10ms);
  }
}

// A fresh resource directory whose service script is `script`, and a fresh profile directory.
class Workspace {
 public:
  explicit Workspace(const fs::path& script) {
    adopt_orphans();
    std::string pattern = (fs::temp_directory_path() / "qm-sidecar-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    resources_ = root_ / "resources";
    profile_ = root_ / "profile";
    fs::create_directories(resources_ / "node-runtime/bin");
    fs::create_directories(resources_ / "sidecar");
    fs::create_directories(profile_);
    fs::create_symlink(node_program(), resources_ / "node-runtime/bin/node");
    fs::create_symlink(script, resources_ / "sidecar/main.mjs");
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& resources() const { return resources_; }
  const fs::path& profile() const { return profile_; }
  std::string read_profile_file(const std::string& name) const {
    std::ifstream in(profile_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path root_, resources_, profile_;
};

// Records what the reader thread hands on. `reader_done` becomes ready when the reader thread has
// ended (it owned the only copies of the callbacks).
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  // Runs on the reader thread for every event and host-call, after it has been recorded.
  std::function<void(const std::shared_ptr<Sidecar>&, const BrokerMessage&)> on_message;

  std::pair<Dispatch, DisconnectHook> callbacks() {
    auto token = std::make_shared<EndToken>();
    reader_done_ = token->ended.get_future().share();
    auto self = shared_from_this();
    Dispatch dispatch = [self, token](std::shared_ptr<Sidecar> sidecar, BrokerMessage message) {
      if (self->on_message) self->on_message(sidecar, message);
      std::lock_guard lock(self->mutex_);
      self->messages_.push_back(std::move(message));
      self->changed_.notify_all();
    };
    DisconnectHook hook = [self, token](const json::Value& incident) {
      std::lock_guard lock(self->mutex_);
      self->hook_calls_ += 1;
      self->incident_ = incident;
      self->changed_.notify_all();
    };
    return {std::move(dispatch), std::move(hook)};
  }

  bool wait_reader_done() { return reader_done_.wait_for(kPatience) == std::future_status::ready; }

  // Waits until the hook has been called (true) or patience runs out.
  bool wait_hook() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return hook_calls_ > 0; });
  }

  // Waits for a message on the channel and answers a copy of it.
  std::optional<BrokerMessage> wait_channel(const std::string& channel) {
    std::unique_lock lock(mutex_);
    std::optional<BrokerMessage> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const auto& m : messages_) {
        if (channel_of(m) == channel) {
          found = copy(m);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<std::string> channels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(channel_of(m));
    return out;
  }
  int hook_calls() {
    std::lock_guard lock(mutex_);
    return hook_calls_;
  }
  std::optional<json::Value> hook_incident() {
    std::lock_guard lock(mutex_);
    return incident_;
  }

  static std::string channel_of(const BrokerMessage& m) {
    if (const auto* e = std::get_if<BrokerMessage::Event>(&m.kind)) return e->channel;
    if (const auto* h = std::get_if<BrokerMessage::HostCall>(&m.kind)) return h->channel;
    return {};
  }

 private:
  struct EndToken {
    std::promise<void> ended;
    ~EndToken() { ended.set_value(); }
  };
  static BrokerMessage copy(const BrokerMessage& m) {
    if (const auto* e = std::get_if<BrokerMessage::Event>(&m.kind)) return BrokerMessage{*e};
    if (const auto* h = std::get_if<BrokerMessage::HostCall>(&m.kind)) return BrokerMessage{*h};
    return BrokerMessage{BrokerMessage::Cancel{}};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BrokerMessage> messages_;
  int hook_calls_ = 0;
  std::optional<json::Value> incident_;
  std::shared_future<void> reader_done_;
};

inline std::shared_ptr<Sidecar> start(const Workspace& workspace, Probe& probe,
                                      const std::optional<FixtureArguments>& arguments = std::nullopt,
                                      StopTimes times = {}) {
  auto [dispatch, hook] = probe.callbacks();
  auto started =
      Sidecar::start(workspace.resources(), workspace.profile(), arguments, std::move(dispatch), std::move(hook), times);
  if (!started) {
    ADD_FAILURE() << "start failed: " << started.error();
    return nullptr;
  }
  return *started;
}

// A request waiting for its reply, inserted the way the page road does it.
inline std::optional<ReplyReceiver> enqueue(Sidecar& sidecar, const std::string& id) {
  auto [sender, receiver] = reply_slot();
  auto inserted = sidecar.pending().with([&](PendingRequests& map) {
    if (sidecar.state() != Sidecar::State::Running) return false;
    map.insert_or_assign(id, std::move(sender));
    return true;
  });
  if (!inserted || !*inserted) return std::nullopt;
  return std::move(receiver);
}

inline Result<void> send_invoke(Sidecar& sidecar, const std::string& id, const std::string& channel,
                                json::Array args = {}) {
  return sidecar.write(BrokerMessage{
      BrokerMessage::Invoke{contract::broker::kProtocolVersion, id, channel, std::move(args),
                            contract::caller::shell_caller()}});
}

// Inserts, writes and waits, as one forwarded request does.
inline ReplyReceiver::Received round_trip(Sidecar& sidecar, const std::string& id, const std::string& channel,
                                          json::Array args = {}) {
  auto receiver = enqueue(sidecar, id);
  if (!receiver) return {ReplyReceiver::Status::Closed, std::nullopt};
  if (auto written = send_invoke(sidecar, id, channel, std::move(args)); !written) {
    ADD_FAILURE() << "write failed: " << written.error();
    return {ReplyReceiver::Status::Closed, std::nullopt};
  }
  return receiver->wait_for(kPatience);
}

inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace qm::sidecar::testing
