#include "sidecar/sidecar.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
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

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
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

Sidecar::Sidecar(Fd input, Child child, StopTimes times)
    : input_(std::move(input)), process_(std::optional<Child>(child)), process_group_(child.pid), times_(times) {}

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

  std::shared_ptr<Sidecar> sidecar(new Sidecar(std::move(spawned->input), spawned->child, times));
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
  input_.with([](Fd& fd) { fd.reset(); });
}

void Sidecar::kill_failed_group() {
  std::optional<Child> child;
  process_.with([&](std::optional<Child>& slot) { child = std::exchange(slot, std::nullopt); });
  if (!child) return;
  if (!signal_group(child->pid, SIGKILL)) ::kill(child->pid, SIGKILL);
  reap(*child);
}

Result<void> Sidecar::write(BrokerMessage message) {
  auto frame = encode_frame(message);
  if (!frame) return fail(frame.error());
  // One whole frame per locked write, so frames from different threads never interleave.
  auto written = input_.with([&](Fd& fd) -> Result<void> {
    if (!fd) return fail(kServiceStopped);
    if (!write_all(fd.get(), *frame)) return fail(kServiceDisconnected);
    return {};
  });
  if (!written) return fail(kPoisonedLock);
  return std::move(*written);
}

void Sidecar::reply(std::string id, BrokerResult result) {
  (void)write(BrokerMessage{BrokerMessage::HostReply{contract::broker::kProtocolVersion, std::move(id),
                                                     std::move(result)}});
}

void Sidecar::reset_review_document() {
  (void)write(BrokerMessage{
      BrokerMessage::Event{contract::broker::kProtocolVersion, "host:review-document-replaced", json::Array{}}});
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
