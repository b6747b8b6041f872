#pragma once
// A Desktop service that records the project links written to it and can hold a write up, and the
// forwarder threads of a link intake started so that a test can join them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/project_link.h"
#include "shell/service.h"

namespace qm::shell::testing_support {

class LinkService final : public DesktopService {
 public:
  void stop() override {}
  void reset_review_document() override {}
  Result<void> send_project_link(std::string url) override {
    std::unique_lock lock(mutex_);
    attempts_.push_back(url);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    if (failing_) return fail(std::string("The local Desktop service stopped."));
    written_.push_back(std::move(url));
    changed_.notify_all();
    return {};
  }

  // Writes wait until released.
  void hold() { set([this] { holding_ = true; }); }
  void release() { set([this] { holding_ = false; }); }
  // Writes fail, as once the service has stopped.
  void fail_writes() { set([this] { failing_ = true; }); }

  // Waits (with a generous deadline, so a fault fails the test instead of hanging it) until `count`
  // writes were attempted or done.
  std::vector<std::string> attempts(std::size_t count) { return wait_for(attempts_, count); }
  std::vector<std::string> written(std::size_t count) { return wait_for(written_, count); }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  void set(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(const std::vector<std::string>& list, std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return list.size() >= count; }))
        << "waited for " << count << ", have " << list.size();
    return list;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool failing_ = false;
  std::vector<std::string> attempts_;
  std::vector<std::string> written_;
};

// Starts the forwarder on threads the test joins, or refuses to start one.
class ForwarderThreads {
 public:
  ~ForwarderThreads() { join(); }
  project_link::Spawn spawn() {
    return [this](std::function<void()> task) {
      if (refuse) return false;
      threads_.emplace_back(std::move(task));
      ++started;
      return true;
    };
  }
  // Waits until every forwarder has ended.
  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  bool refuse = false;
  std::size_t started = 0;

 private:
  std::vector<std::thread> threads_;
};

}  // namespace qm::shell::testing_support
