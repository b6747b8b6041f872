#pragma once
// The record of the one running local Desktop service process: its input pipe, the requests
// waiting for its replies, its process and what became of it. One reader thread serves the
// service's output; every native writer goes through `Sidecar::write`.
//
// A service that stops reading must not hold anyone hostage: closing the input wakes every writer
// waiting for the pipe, so that a stop always reaches its signals, and a write may be given a time
// limit, which every write made on the main thread has.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "contract/broker.h"
#include "support/fd.h"
#include "sidecar/frame.h"
#include "sidecar/process.h"
#include "sidecar/reply_slot.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::sidecar {

using contract::broker::BrokerResult;

class Sidecar;

// Where the reader hands every event and host-call from the service, on the reader thread and in
// arrival order, together with a strong handle to the record. The next frame is read only after it
// returns, so slow work belongs on another thread.
using Dispatch = std::function<void(std::shared_ptr<Sidecar>, BrokerMessage)>;

// Called once, on the reader thread, with the incident record when the service stops unexpectedly.
using DisconnectHook = std::function<void(const json::Value& incident)>;

// The waits of a graceful stop.
struct StopTimes {
  std::chrono::milliseconds grace{2500};  // for the service to leave once its input has ended
  std::chrono::milliseconds term{400};    // after SIGTERM, before SIGKILL
  std::chrono::milliseconds poll{25};     // between two looks at the process
};

// The five further start arguments of the client fixture.
using FixtureArguments = std::array<std::string, 5>;

// Request id -> the sender that carries the reply to the thread waiting for it.
using PendingRequests = std::unordered_map<std::string, ReplySender>;

inline constexpr const char* kServiceStopped = "The local Desktop service stopped.";
inline constexpr const char* kServiceDisconnected = "The local Desktop service disconnected.";
// How long a write made on the main thread may wait for the service, the lock included.
inline constexpr std::chrono::milliseconds kMainThreadWriteLimit{1000};

inline constexpr const char* kDisconnectedMarker =
    "QM_VREMO_SIDECAR_DISCONNECTED: the bundled Desktop service stopped before shell shutdown.\n";

class Sidecar {
 public:
  enum class State : std::uint8_t {
    Running = 0,
    Stopping = 1,  // a graceful stop began
    Failed = 2,    // the service ended on its own or broke the protocol
  };

  // Spawns "node-runtime/bin/node sidecar/main.mjs <profile> <resources> [five fixture arguments]"
  // from the resource directory, in the profile directory, and starts the reader thread.
  static Result<std::shared_ptr<Sidecar>> start(const std::filesystem::path& resource_dir,
                                                const std::filesystem::path& profile_dir,
                                                const std::optional<FixtureArguments>& fixture_arguments,
                                                Dispatch dispatch, DisconnectHook hook, StopTimes times = {});

  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;
  // Releasing the last handle stops the service gracefully.
  ~Sidecar();

  // Graceful stop: wakes every waiter, closes the service's input, waits for it to leave and
  // signals its process group when it does not, or when it left something running behind.
  void stop();
  // Closes the service's standard input for good; a writer waiting for the pipe gives up at once.
  void close_input();
  // Kills the whole process group and reaps the service.
  void kill_failed_group();

  // Writes one message as one frame. Fails with a broker sentence (nothing written), "The local
  // Desktop service stopped." once input is closed or closing, or "The local Desktop service
  // disconnected." when the pipe refuses the bytes or `limit` passes first. A frame cut short by
  // the limit would make the rest of the stream unreadable, so the input is then closed for good.
  Result<void> write(BrokerMessage message, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Writes a host-reply; a failure to write is dropped.
  void reply(std::string id, BrokerResult result, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Writes the event "host:review-document-replaced" with no arguments, within the main thread's
  // limit; a failure is dropped.
  void reset_review_document();

  // The waiting requests. Whoever inserts checks `state()` under this lock first.
  Guarded<PendingRequests>& pending() { return pending_; }
  // Takes a request's sender out; none when absent or the lock is poisoned.
  std::optional<ReplySender> remove_request(const std::string& id);
  // Drops every sender, so that every waiter wakes at once with a closed channel.
  void release_requests();

  // The next request number: 1 for the first call of a run.
  std::uint64_t next_request_number() { return request_counter_.fetch_add(1); }
  State state() const { return static_cast<State>(state_.load()); }
  // The incident record of an unexpected stop, once there is one.
  std::optional<json::Value> incident() const;
  // The service's process group (its process id).
  pid_t process_group() const { return process_group_; }

 private:
  Sidecar(Fd input, Fd closing, Child child, StopTimes times);

  bool fill_incident(const json::Value& record);
  static void read_service(Fd output, std::weak_ptr<Sidecar> weak, Dispatch dispatch, DisconnectHook hook);
  static bool serve(int output, const std::weak_ptr<Sidecar>& weak, const Dispatch& dispatch);
  static void end_of_reading(const std::weak_ptr<Sidecar>& weak, const DisconnectHook& hook);

  Guarded<PendingRequests> pending_;
  // The input slot: held by a writer for a whole frame, so frames never interleave. The descriptor
  // does not block; a writer waits for room with poll, on `closing_` too.
  std::timed_mutex input_mutex_;
  Fd input_;    // an empty descriptor once input has been closed
  Fd closing_;  // an eventfd made readable, for good, when input closes
  std::atomic<bool> input_closing_{false};
  Guarded<std::optional<Child>> process_;
  std::atomic<std::uint64_t> request_counter_{1};
  mutable std::mutex incident_mutex_;
  std::optional<json::Value> incident_;
  const pid_t process_group_;
  std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(State::Running)};
  const StopTimes times_;
};

}  // namespace qm::sidecar
