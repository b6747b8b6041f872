// An invoke round trip through Sidecar::write, the local Desktop service and the reader thread
// back to the waiting request, against a bare echo of the same frame bytes through a Node process
// over the same kind of pipes. Prints p50 and p99 of each path and their ratios to the echo.
//
// The invoke carries one string argument of the payload's size on "desktop:flows:save" (the one
// kind of invoke whose limit admits 256 KiB). The service is the shipped one with that channel
// answering its own arguments (bench/echo_service.mjs), so both sides send every byte back.
//
// A third path shows what the sidecar's shape costs by itself: the bare echo again, its output
// read by a thread of its own that hands each whole echo to the waiting thread through a reply
// slot, as the sidecar's reader hands replies to their waiters (no message is built or read).
//
// Beside each path's times it prints the CPU time that the calling thread spends per round trip:
// what waiting for the answer costs the thread that waits (the echo's caller sleeps in poll).
//
// The rounds interleave the three paths, a block of trips of each in turn, so that a change in
// the machine's load or in where the processes run touches all of them alike; the 200 B rounds
// all come before the 256 KiB ones.
// `--benchmark_min_time=...` (as the test run passes it) asks for a short run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "contract/caller.h"
#include "sidecar/frame.h"
#include "sidecar/process.h"
#include "sidecar/sidecar.h"

#ifndef QM_BENCH_ECHO_RESOURCES
#error "QM_BENCH_ECHO_RESOURCES must name the resource directory of the echoing service"
#endif

namespace {

using qm::bench::percentile;

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::sidecar;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSmall = 200;
constexpr std::int64_t kLarge = 256 * 1024;

BrokerMessage invoke(const std::string& id, std::size_t payload) {
  json::Array args;
  args.emplace_back(json::String(std::string(payload, 'p')));
  return BrokerMessage{BrokerMessage::Invoke{1, id, "desktop:flows:save", std::move(args),
                                             contract::caller::shell_caller()}};
}

// Round-trip times in microseconds, by path and payload.
std::map<std::pair<std::string, std::int64_t>, std::vector<double>> g_samples;
// The calling thread's CPU time in microseconds, summed over the round trips, by path and payload.
std::map<std::pair<std::string, std::int64_t>, double> g_cpu;

Spawned spawn_echo(const fs::path& resources, const fs::path& profile) {
  SpawnRequest request;
  request.executable = resources / "node-runtime/bin/node";
  request.arguments = {"-e", "process.stdin.on('data', (chunk) => process.stdout.write(chunk));"};
  request.working_directory = profile;
  request.environment = {"PATH=/usr/bin:/bin"};
  auto spawned = spawn_service(request);
  if (!spawned) {
    std::fprintf(stderr, "%s\n", spawned.error().c_str());
    std::exit(1);
  }
  return std::move(*spawned);
}

void end_echo(Spawned& echo) {
  echo.input.reset();
  wait_until_exit(echo.child, std::chrono::milliseconds(2500));
  signal_group(echo.child.pid, SIGKILL);
  reap(echo.child);
}

// The bare echo read by a thread of its own, which hands each whole echo over through a reply slot.
class HandoffEcho {
 public:
  HandoffEcho(const fs::path& resources, const fs::path& profile)
      : echo_(spawn_echo(resources, profile)), reader_([this] { read_echoes(); }) {}
  ~HandoffEcho() {
    end_echo(echo_);
    reader_.join();  // the echo's output has ended with it
  }

  bool round_trip(const std::string& frame) {
    auto [sender, receiver] = reply_slot();
    {
      std::lock_guard lock(mutex_);
      waiting_.emplace(std::move(sender));
      expected_ = frame.size();
    }
    for (std::size_t done = 0; done < frame.size();) {
      const ssize_t n = ::write(echo_.input.get(), frame.data() + done, frame.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    const auto received = receiver.wait_for(std::chrono::seconds(30));
    return received.status == ReplyReceiver::Status::Answered && received.answer->binary.size() == frame.size();
  }

 private:
  void read_echoes() {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(echo_.output.get(), chunk.data(), chunk.size());
      if (n == 0 || (n < 0 && errno != EINTR)) return;
      if (n < 0) continue;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      std::optional<ReplySender> sender;
      {
        std::lock_guard lock(mutex_);
        if (waiting_ && got.size() >= expected_) sender = std::exchange(waiting_, std::nullopt);
      }
      if (sender) {
        std::move(*sender).send(Answer{BrokerResult::success(nullptr), std::move(got)});
        got.clear();
      }
    }
  }

  Spawned echo_;
  std::mutex mutex_;
  std::optional<ReplySender> waiting_;
  std::size_t expected_ = 0;
  std::thread reader_;
};

struct Services {
  fs::path profile;
  std::shared_ptr<Sidecar> sidecar;
  Spawned echo;
  std::unique_ptr<HandoffEcho> handoff;
  std::uint64_t next_id = 1;

  Services() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-sidecar-XXXXXX").string();
    profile = ::mkdtemp(pattern.data());
    const fs::path resources = QM_BENCH_ECHO_RESOURCES;
    auto started = Sidecar::start(resources, profile, std::nullopt, nullptr, nullptr);
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      std::exit(1);
    }
    sidecar = *started;
    echo = spawn_echo(resources, profile);
    handoff = std::make_unique<HandoffEcho>(resources, profile);
    ::fcntl(echo.input.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(echo.output.get(), F_SETFL, O_NONBLOCK);
    // Both Node processes start, compile and settle before anything is measured.
    for (const std::int64_t size : {kSmall, kLarge}) {
      const auto frame = encode_frame(invoke("bench-warm-up", static_cast<std::size_t>(size)));
      for (int i = 0; i < 50; ++i) {
        const std::string id = next_request_id();
        if (!sidecar_round_trip(id, invoke(id, static_cast<std::size_t>(size))) || !frame ||
            !echo_round_trip(*frame) || !handoff->round_trip(*frame)) {
          std::fprintf(stderr, "the warm-up round trips failed\n");
          std::exit(1);
        }
      }
    }
  }

  ~Services() {
    sidecar.reset();  // graceful stop
    end_echo(echo);
    handoff.reset();
    std::error_code ignored;
    fs::remove_all(profile, ignored);
  }

  std::string next_request_id() { return "bench-" + std::to_string(next_id++); }

  bool sidecar_round_trip(const std::string& id, BrokerMessage message) {
    auto [sender, receiver] = reply_slot();
    sidecar->pending().with([&](PendingRequests& map) { map.insert_or_assign(id, std::move(sender)); });
    if (!sidecar->write(std::move(message))) return false;
    // Only an echo counts: a refusal would come back short.
    const auto received = receiver.wait_for(std::chrono::seconds(30));
    return received.status == ReplyReceiver::Status::Answered &&
           std::holds_alternative<BrokerResult::Success>(received.answer->result.shape);
  }

  // Writes the frame and reads the same number of bytes back, interleaving both so that a large
  // frame never fills both pipes at once.
  bool echo_round_trip(const std::string& frame) {
    std::size_t written = 0;
    std::size_t read = 0;
    std::vector<char> back(frame.size());
    while (read < frame.size()) {
      pollfd fds[2] = {{echo.output.get(), POLLIN, 0}, {echo.input.get(), POLLOUT, 0}};
      const nfds_t count = written < frame.size() ? 2 : 1;
      if (::poll(fds, count, 30000) <= 0) return false;
      if (count == 2 && (fds[1].revents & POLLOUT)) {
        const ssize_t n = ::write(echo.input.get(), frame.data() + written, frame.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(echo.output.get(), back.data() + read, back.size() - read);
        if (n == 0) return false;
        if (n > 0) read += static_cast<std::size_t>(n);
      }
    }
    return true;
  }
};

Services& services() {
  static Services instance;
  return instance;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double thread_cpu_micros() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One block of sequential round trips of one path; false when a trip failed.
bool run_block(Services& s, const std::string& path, std::int64_t size, int trips) {
  auto& samples = g_samples[{path, size}];
  const auto payload = static_cast<std::size_t>(size);
  const auto frame = encode_frame(invoke("bench-echo", payload));
  if (!frame) return false;
  for (int i = 0; i < trips; ++i) {
    bool ok = false;
    Clock::duration elapsed{};
    double cpu = 0;
    if (path == "sidecar") {
      // The message is built by the caller before it reaches Sidecar::write, so outside the clock.
      const std::string id = s.next_request_id();
      auto message = invoke(id, payload);
      const double cpu_start = thread_cpu_micros();
      const auto start = Clock::now();
      ok = s.sidecar_round_trip(id, std::move(message));
      elapsed = Clock::now() - start;
      cpu = thread_cpu_micros() - cpu_start;
    } else {
      const double cpu_start = thread_cpu_micros();
      const auto start = Clock::now();
      ok = path == "echo" ? s.echo_round_trip(*frame) : s.handoff->round_trip(*frame);
      elapsed = Clock::now() - start;
      cpu = thread_cpu_micros() - cpu_start;
    }
    if (!ok) return false;
    samples.push_back(micros(elapsed));
    g_cpu[{path, size}] += cpu;
  }
  return true;
}

void print_summary() {
  std::printf("round trip (microseconds)    sidecar p50 / p99    echo p50 / p99    echo with hand-off p50 / p99\n");
  for (const std::int64_t size : {kSmall, kLarge}) {
    const auto& side = g_samples[{"sidecar", size}];
    const auto& echo = g_samples[{"echo", size}];
    const auto& handoff = g_samples[{"handoff", size}];
    std::printf("%-8s payload (n=%zu/%zu/%zu)  %9.1f / %-9.1f %8.1f / %-8.1f %8.1f / %-8.1f\n",
                size == kSmall ? "200 B" : "256 KiB", side.size(), echo.size(), handoff.size(),
                percentile(side, 0.50), percentile(side, 0.99), percentile(echo, 0.50), percentile(echo, 0.99),
                percentile(handoff, 0.50), percentile(handoff, 0.99));
  }
  for (const std::int64_t size : {kSmall, kLarge}) {
    const double e50 = percentile(g_samples[{"echo", size}], 0.50);
    const double e99 = percentile(g_samples[{"echo", size}], 0.99);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-8s ratio to the echo p50 / p99: sidecar %5.2f / %-5.2f  echo with hand-off %5.2f / %-5.2f\n",
                size == kSmall ? "200 B" : "256 KiB", ratio(percentile(g_samples[{"sidecar", size}], 0.50), e50),
                ratio(percentile(g_samples[{"sidecar", size}], 0.99), e99),
                ratio(percentile(g_samples[{"handoff", size}], 0.50), e50),
                ratio(percentile(g_samples[{"handoff", size}], 0.99), e99));
  }
  std::printf("caller's CPU per round trip (microseconds)    sidecar    echo    echo with hand-off\n");
  for (const std::int64_t size : {kSmall, kLarge}) {
    const auto mean = [&](const char* path) {
      const auto count = g_samples[{path, size}].size();
      return count > 0 ? g_cpu[{path, size}] / static_cast<double>(count) : 0.0;
    };
    std::printf("%-8s payload                             %8.1f %8.1f %12.1f\n", size == kSmall ? "200 B" : "256 KiB",
                mean("sidecar"), mean("echo"), mean("handoff"));
  }
  for (const auto& [size, name, limit] :
       {std::tuple{kSmall, "200 B", 1.30}, std::tuple{kLarge, "256 KiB", 1.50}}) {
    const double echo = percentile(g_samples[{"echo", size}], 0.50);
    std::printf("goal sidecar/echo p50 %s: %.2f <= %.2f\n", name,
                echo > 0 ? percentile(g_samples[{"sidecar", size}], 0.50) / echo : 0.0, limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = qm::bench::quick_run(argc, argv);
  const int rounds = quick ? 2 : 40;
  auto& s = services();
  // One size after the other: the large trips leave garbage behind in Node and in the
  // allocator, which would otherwise be collected during the small ones.
  for (const std::int64_t size : {kSmall, kLarge}) {
    const int trips = size == kSmall ? 500 : 20;
    for (int r = 0; r < rounds; ++r) {
      for (const char* path : {"sidecar", "echo", "handoff"}) {
        if (!run_block(s, path, size, trips)) {
          std::fprintf(stderr, "bench_sidecar: a %s round trip failed\n", path);
          return 1;
        }
      }
    }
  }
  print_summary();
  return 0;
}
