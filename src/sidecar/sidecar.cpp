#include "sidecar/sidecar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "sidecar/recovery.h"
#include "support/threads.h"

namespace qm::sidecar {

namespace {

constexpr auto kRunning = static_cast<std::uint8_t>(Sidecar::State::Running);
constexpr auto kStopping = static_cast<std::uint8_t>(Sidecar::State::Stopping);
constexpr auto kFailed = static_cast<std::uint8_t>(Sidecar::State::Failed);

// A write to a pipe whose reader has gone must fail with EPIPE instead of ending the application.
void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string temporary_directory() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : dir.string();
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

enum class Sent : std::uint8_t { Whole, Refused, TimedOut, Closing };

// Milliseconds left until the deadline for poll (-1: no deadline), rounded up; none once passed.
std::optional<int> poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60'000));
}

// Writes all of `bytes` to the non-blocking `fd`, continuing after partial writes and waiting for
// room while the pipe is full, until the deadline passes or `closing` becomes readable. `done`
// counts the bytes that went out.
Sent write_all(int fd, int closing, const std::string& bytes, const Deadline& deadline, std::size_t& done) {
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Sent::Refused;
    const auto timeout = poll_timeout(deadline);
    if (!timeout) return Sent::TimedOut;
    pollfd watched[2] = {{fd, POLLOUT, 0}, {closing, POLLIN, 0}};
    const nfds_t count = closing >= 0 ? 2 : 1;
    if (::poll(watched, count, *timeout) < 0 && errno != EINTR) return Sent::Refused;
    if (count == 2 && watched[1].revents != 0) return Sent::Closing;
  }
  return Sent::Whole;
}

void write_stderr(const char* text) {
  const std::size_t size = std::strlen(text);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDERR_FILENO, text + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// After the service itself has left, whatever it started may still run in its group (a dev
// server, say). Those get the same treatment as the service would have: SIGTERM, a short wait,
// then SIGKILL. `terminated` tells that the group has already had its SIGTERM.
void end_leftovers(pid_t group, bool terminated, const StopTimes& times) {
  if (!terminated) {
    if (!signal_group(group, SIGTERM)) return;  // nothing left in the group
    const auto deadline = std::chrono::steady_clock::now() + times.term;
    while (group_exists(group) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(times.poll);
    }
  }
  signal_group(group, SIGKILL);
}

}  // namespace

Sidecar::Sidecar(Fd input, Fd closing, Child child, StopTimes times)
    : input_(std::move(input)),
      closing_(std::move(closing)),
      process_(std::optional<Child>(child)),
      process_group_(child.pid),
      times_(times) {}

Sidecar::~Sidecar() { stop(); }

Result<std::shared_ptr<Sidecar>> Sidecar::start(const std::filesystem::path& resource_dir,
                                                const std::filesystem::path& profile_dir,
                                                const std::optional<FixtureArguments>& fixture_arguments,
                                                Dispatch dispatch, DisconnectHook hook, StopTimes times) {
  ignore_sigpipe();

  SpawnRequest request;
  request.executable = resource_dir / "node-runtime" / "bin" / "node";
  request.arguments = {(resource_dir / "sidecar" / "main.mjs").string(), profile_dir.string(),
                       resource_dir.string()};
  if (fixture_arguments) {
    request.arguments.insert(request.arguments.end(), fixture_arguments->begin(), fixture_arguments->end());
  }
  request.working_directory = profile_dir;
  // Nothing else of the application's environment reaches the service.
  request.environment = {"PATH=/usr/bin:/bin", "TMPDIR=" + temporary_directory(), "ASTRO_TELEMETRY_DISABLED=1",
                         "ASTRO_DISABLE_UPDATE_CHECK=1"};

  auto spawned = spawn_service(request);
  if (!spawned) return fail(spawned.error());

  // Our end of the service's input never blocks a writer: writers wait for room with poll, where
  // the close of input can wake them (the service's end is a description of its own).
  const int input_fd = spawned->input.get();
  ::fcntl(input_fd, F_SETFL, ::fcntl(input_fd, F_GETFL) | O_NONBLOCK);
  Fd closing(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::shared_ptr<Sidecar> sidecar(new Sidecar(std::move(spawned->input), std::move(closing), spawned->child, times));
  if (!start_detached(read_service, std::move(spawned->output), std::weak_ptr<Sidecar>(sidecar), std::move(dispatch),
                      std::move(hook))) {
    // Without its reader the service is of no use, and this happens during set-up: the service is
    // stopped and the application ends.
    sidecar->stop();
    end_for_refused_thread();
  }
  return sidecar;
}

void Sidecar::stop() {
  std::uint8_t previous = kRunning;
  state_.compare_exchange_strong(previous, kStopping);
  release_requests();
  if (previous == kFailed) {
    // The reader has already killed and reaped the service; this finds empty slots.
    kill_failed_group();
    close_input();
    return;
  }
  close_input();
  // The slot stays locked for the whole wait, so a second stop cannot race this one.
  process_.with([&](std::optional<Child>& slot) {
    if (!slot) return;
    Child child = *slot;
    slot.reset();
    const pid_t group = child.pid;
    bool terminated = false;
    if (!wait_until_exit(child, times_.grace, times_.poll)) {
      signal_group(group, SIGTERM);
      terminated = true;
      if (!wait_until_exit(child, times_.term, times_.poll)) {
        signal_group(group, SIGKILL);
        reap(child);
        return;
      }
    }
    end_leftovers(group, terminated, times_);
  });
}

void Sidecar::close_input() {
  // First wake a writer waiting for a service that no longer reads; it lets go of the slot at once.
  input_closing_ = true;
  if (closing_) {
    const std::uint64_t one = 1;
    (void)!::write(closing_.get(), &one, sizeof one);
  }
  std::lock_guard lock(input_mutex_);
  input_.reset();
}

void Sidecar::kill_failed_group() {
  std::optional<Child> child;
  process_.with([&](std::optional<Child>& slot) { child = std::exchange(slot, std::nullopt); });
  if (!child) return;
  if (!signal_group(child->pid, SIGKILL)) ::kill(child->pid, SIGKILL);
  reap(*child);
}

Result<void> Sidecar::write(BrokerMessage message, std::optional<std::chrono::milliseconds> limit) {
  auto frame = encode_frame(message);
  if (!frame) return fail(frame.error());
  Deadline deadline;
  if (limit) deadline = std::chrono::steady_clock::now() + *limit;
  // One whole frame per locked write, so frames from different threads never interleave.
  std::unique_lock lock(input_mutex_, std::defer_lock);
  if (!deadline) {
    lock.lock();
  } else if (!lock.try_lock_until(*deadline)) {
    return fail(kServiceDisconnected);
  }
  if (!input_ || input_closing_) return fail(kServiceStopped);
  std::size_t done = 0;
  switch (write_all(input_.get(), closing_ ? closing_.get() : -1, *frame, deadline, done)) {
    case Sent::Whole:
      return {};
    case Sent::Closing:
      return fail(kServiceStopped);
    case Sent::TimedOut:
      // The service would read the next frame as the rest of this one.
      if (done > 0) input_.reset();
      return fail(kServiceDisconnected);
    case Sent::Refused:
      break;
  }
  return fail(kServiceDisconnected);
}

void Sidecar::reply(std::string id, BrokerResult result, std::optional<std::chrono::milliseconds> limit) {
  (void)write(BrokerMessage{BrokerMessage::HostReply{contract::broker::kProtocolVersion, std::move(id),
                                                     std::move(result)}},
              limit);
}

void Sidecar::reset_review_document() {
  // Called on the main thread at every page-load start.
  (void)write(BrokerMessage{BrokerMessage::Event{contract::broker::kProtocolVersion, "host:review-document-replaced",
                                                 json::Array{}}},
              kMainThreadWriteLimit);
}

std::optional<ReplySender> Sidecar::remove_request(const std::string& id) {
  auto taken = pending_.with([&](PendingRequests& map) -> std::optional<ReplySender> {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    std::optional<ReplySender> sender(std::move(it->second));
    map.erase(it);
    return sender;
  });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

void Sidecar::release_requests() {
  PendingRequests released;
  pending_.with([&](PendingRequests& map) { released.swap(map); });
  // The senders are dropped here, outside the pending lock; every waiter wakes with a closed channel.
}

std::optional<json::Value> Sidecar::incident() const {
  std::lock_guard lock(incident_mutex_);
  return incident_;
}

bool Sidecar::fill_incident(const json::Value& record) {
  std::lock_guard lock(incident_mutex_);
  if (incident_) return false;
  incident_ = record;
  return true;
}

void Sidecar::read_service(Fd output, std::weak_ptr<Sidecar> weak, Dispatch dispatch, DisconnectHook hook) {
  // However reading ends, even by a handler that throws, the service is of no more use: the end of
  // reading runs, so that nobody waits for an answer that can no longer come.
  bool record_gone = false;
  try {
    record_gone = !serve(output.get(), weak, dispatch);
  } catch (const std::exception& error) {
    write_stderr((std::string("the Desktop service reader ended: ") + error.what() + "\n").c_str());
  } catch (...) {
    write_stderr("the Desktop service reader ended\n");
  }
  if (record_gone) return;
  try {
    end_of_reading(weak, hook);
  } catch (...) {
    // Only the hook can throw here, after everything else is done; this thread ends.
  }
}

// Reads until the first failure (false when it ended because the record was released).
bool Sidecar::serve(int output, const std::weak_ptr<Sidecar>& weak, const Dispatch& dispatch) {
  FrameStream frames(output);
  for (;;) {
    auto frame = frames.next();
    // Why the read failed is nobody's business outside this thread.
    if (!frame) return true;
    auto sidecar = weak.lock();
    if (!sidecar) return false;
    auto& message = frame->message;
    if (auto* reply = std::get_if<BrokerMessage::Reply>(&message.kind)) {
      // An unknown, already answered or abandoned id is dropped, and reading goes on.
      if (auto sender = sidecar->remove_request(reply->id)) {
        std::move(*sender).send(Answer{std::move(reply->result), std::move(frame->binary)});
      }
    } else if (std::holds_alternative<BrokerMessage::Event>(message.kind) ||
               std::holds_alternative<BrokerMessage::HostCall>(message.kind)) {
      if (dispatch) dispatch(sidecar, std::move(message));
    } else {
      // Invoke, host-reply, cancel and project-link travel only towards the service.
      return true;
    }
  }
}

void Sidecar::end_of_reading(const std::weak_ptr<Sidecar>& weak, const DisconnectHook& hook) {
  auto sidecar = weak.lock();
  if (!sidecar) return;
  const json::Value record = recovery::incident();
  if (!sidecar->fill_incident(record)) return;
  std::uint8_t expected = kRunning;
  // A graceful stop under way wins: its end of stream is quiet.
  if (!sidecar->state_.compare_exchange_strong(expected, kFailed)) return;
  sidecar->release_requests();
  sidecar->kill_failed_group();
  sidecar->close_input();
  write_stderr(kDisconnectedMarker);
  if (hook) hook(record);
}

}  // namespace qm::sidecar
