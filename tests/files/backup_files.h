#pragma once
// What the board backup tests share: a temporary folder, its files read back, the chunks a
// service would send for some bytes, and a clock that moves only when the test says so.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "files/board_backup_output.h"
#include "support/base64.h"

namespace qm::shell::board_backup::testing_support {

namespace fs = std::filesystem;
using output::Clock;

// The time the registry reads; its expiry threads sleep on it until the test moves it past them.
class FakeTime {
 public:
  Clock::time_point now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(Clock::duration by) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    moved_.notify_all();
  }
  void sleep(Clock::duration d) {
    std::unique_lock lock(mutex_);
    wait_locked(lock, now_ + d);
  }
  void sleep_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    wait_locked(lock, until);
  }
  // Ends every sleep, now and later.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    moved_.notify_all();
  }
  // Waits until `n` threads sleep on this clock.
  bool wait_for_sleepers(int n) {
    std::unique_lock lock(mutex_);
    return moved_.wait_for(lock, std::chrono::seconds(30), [&] { return sleepers_ >= n; });
  }
  // Waits until `n` sleeps have ended.
  bool wait_for_woken(int n) {
    std::unique_lock lock(mutex_);
    return moved_.wait_for(lock, std::chrono::seconds(30), [&] { return woken_ >= n; });
  }

 private:
  void wait_locked(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    ++sleepers_;
    moved_.notify_all();
    moved_.wait(lock, [&] { return now_ >= until || released_; });
    --sleepers_;
    ++woken_;
    moved_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable moved_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  int sleepers_ = 0;
  int woken_ = 0;
  bool released_ = false;
};

inline output::Timing timing_of(const std::shared_ptr<FakeTime>& time) {
  return output::Timing{[time] { return time->now(); }, [time](Clock::duration d) { time->sleep(d); }};
}

// A folder of its own under /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qm-backup-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = fs::canonical(pattern).string();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry of a folder, by name.
inline std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes that differ from chunk to chunk, so that a chunk in the wrong place shows.
inline std::string backup_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// The chunks a service sends for these bytes: offset and unpadded URL-safe Base64.
struct Chunk {
  std::uint64_t offset;
  std::string text;
};
inline std::vector<Chunk> chunks_of(const std::string& bytes) {
  std::vector<Chunk> out;
  for (std::size_t at = 0; at < bytes.size(); at += output::kChunk) {
    out.push_back({at, base64::encode_url(std::string_view(bytes).substr(at, output::kChunk))});
  }
  return out;
}

}  // namespace qm::shell::board_backup::testing_support
