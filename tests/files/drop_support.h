#pragma once
// What the drop tests share: an emitter that records the page's drop events (from any thread) and
// waits for them, and the first bytes of each raster type.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "files/project_drop.h"
#include "support/json.h"

namespace qm::shell::drop_testing {

struct Event {
  std::string channel;
  json::Array args;
};

class Events {
 public:
  project_drop::Emit emitter() {
    return [this](std::string_view channel, json::Array args) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(channel), std::move(args)});
      }
      changed_.notify_all();
      return true;
    };
  }
  // Waits (generously) until `n` events have arrived; all of them.
  std::vector<Event> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; }))
        << "only " << events_.size() << " of " << n << " drop events arrived";
    return events_;
  }
  std::vector<Event> now() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// A JSON text the test writes, read.
inline json::Value parse(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// The token of a drop event's record; none for null.
inline std::optional<std::string> token_of(const Event& e) {
  const auto& token = e.args.at(0).as_object().at("token");
  if (token.is_null()) return std::nullopt;
  return std::string(token.as_string());
}

inline const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
inline const std::string kJpegHead("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01", 12);
inline const std::string kWebpHead("RIFF\x04\0\0\0WEBP", 12);

}  // namespace qm::shell::drop_testing
