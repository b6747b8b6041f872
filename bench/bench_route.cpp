// Page -> router -> service -> router -> page round trips, beside the two halves they are made of,
// all in one run of the real shell with a real service (the routing fixture, beside this
// executable in resources/):
//
//   route          the page invokes "desktop:state" with ["echo", <payload>]: page bridge, request
//                  router, a waiter thread, Sidecar::write, the service, the reader and back
//   bridge echo    the page asks for a subscription, which the shell answers by itself
//   service echo   the same invoke written natively through Sidecar::write, its reply awaited on
//                  a reply slot by the writing thread
//   bare echo      (64 KiB) the page's body posted to a bare WebKitGTK message handler with reply
//                  in a view of its own, which answers the value it got: WebKit's message both
//                  ways at the size of the routed one, since no request the shell answers by
//                  itself carries 64 KiB there and back
//
// for payloads of 200 B and 64 KiB. Prints p50 and p99 of each and the ratio
// p50(route) / (p50(bridge echo) + p50(service echo)) for 200 B (goal at most 1.5) and
// p50(route) / (p50(bare echo) + p50(service echo)) for 64 KiB (goal at most 2.0). One more
// line, outside the ratios, times the 200 B service echo with the processes left idle between
// trips as long as they are between two routed requests.
//
// Every sample is the mean of a batch of sequential round trips, timed in the page for the page's
// paths (its clock is coarse) and by the native clock for the service echo. The rounds interleave
// the paths so that a change in the machine's load touches all of them alike.
// `--benchmark_min_time=...` (as the test run passes it) asks for a short run.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_support.h"
#include "gui_bench_support.h"
#include "broker/receive.h"
#include "broker/service.h"
#include "qm/app.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/configure.h"
#include "shell/main_window.h"
#include "support/app_url.h"
#include "sidecar/sidecar.h"
#include "support/json.h"

namespace {

using qm::bench::percentile;
using qm::bench::pump_until;
using qm::bench::run_in_page;
using qm::bench::samples_of;

using namespace qm;
using Clock = std::chrono::steady_clock;
using contract::broker::BrokerMessage;
using contract::broker::BrokerResult;

constexpr std::size_t kSmall = 200;
constexpr std::size_t kLarge = 64 * 1024;

// The page's batches of one request body: the mean microseconds of each batch. The answer is
// checked once, before anything is timed.
std::string page_batches(const std::string& body_js, const std::string& expected_js, int batches, int batch) {
  return "const post = (b) => window.webkit.messageHandlers.quillmereHost.postMessage(b);"
         "const body = " + body_js + ";"
         "const first = JSON.stringify(await post(body));"
         "if (first !== JSON.stringify(" + expected_js + ")) return 'unexpected answer: ' + first.slice(0, 200);"
         "for (let i = 0; i < 10; i++) await post(body);"
         "const out = [];"
         "for (let s = 0; s < " + std::to_string(batches) + "; s++) {"
         "  const t0 = performance.now();"
         "  for (let i = 0; i < " + std::to_string(batch) + "; i++) await post(body);"
         "  out.push((performance.now() - t0) * 1000 / " + std::to_string(batch) + ");"
         "}"
         "return out;";
}

std::string bridge_body() { return "{command: 'host_subscribe', channel: 'desktop:state-changed'}"; }
std::string route_body(std::size_t size) {
  return "{command: 'host_invoke', channel: 'desktop:state', args: ['echo', 'p'.repeat(" + std::to_string(size) + ")]}";
}
// The same request in the array form, whose order every round trip keeps (for the bare echo,
// which answers the value itself).
std::string route_body_array(std::size_t size) {
  return "['host_invoke', 'desktop:state', ['echo', 'p'.repeat(" + std::to_string(size) + ")], null]";
}
std::string route_answer(std::size_t size) { return "['p'.repeat(" + std::to_string(size) + ")]"; }

// One native invoke of the echo and its wait; false unless the payload came back.
bool service_echo(sidecar::Sidecar& service, BrokerMessage message, const std::string& id, std::size_t size) {
  auto slot = sidecar::reply_slot();
  service.pending().with([&](sidecar::PendingRequests& map) { map.insert_or_assign(id, std::move(slot.first)); });
  if (!service.write(std::move(message))) return false;
  const auto received = slot.second.wait_for(std::chrono::seconds(30));
  if (received.status != sidecar::ReplyReceiver::Status::Answered) return false;
  const auto* success = std::get_if<BrokerResult::Success>(&received.answer->result.shape);
  if (success == nullptr || !success->value.is_array() || success->value.get_array().size() != 1) return false;
  const auto& echoed = success->value.get_array()[0];
  return echoed.is_string() && echoed.get_string().size() == size;
}

// The native batches: the mean microseconds of each batch of sequential round trips. With a
// `pause`, the service and the threads sit idle between two trips about as long as they do between
// two routed requests, and only the trips are timed.
std::optional<std::vector<double>> service_batches(sidecar::Sidecar& service, std::size_t size, int batches,
                                                   int batch, std::uint64_t& next_id,
                                                   std::chrono::microseconds pause = {}) {
  const std::string payload(size, 'p');
  std::vector<double> out;
  for (int s = -1; s < batches; ++s) {  // the first batch warms up
    // Built before the clock starts, as a caller holds its message before writing it.
    std::vector<std::pair<std::string, BrokerMessage>> messages;
    for (int i = 0; i < batch; ++i) {
      std::string id = "bench-" + std::to_string(next_id++);
      json::Array args;
      args.emplace_back(json::String("echo"));
      args.emplace_back(json::String(payload));
      messages.emplace_back(id, BrokerMessage{BrokerMessage::Invoke{contract::broker::kProtocolVersion, id,
                                                                    "desktop:state", std::move(args),
                                                                    broker::forwarded_caller()}});
    }
    Clock::duration spent{};
    for (auto& [id, message] : messages) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      const auto start = Clock::now();
      if (!service_echo(service, std::move(message), id, size)) return std::nullopt;
      spent += Clock::now() - start;
    }
    if (s >= 0) out.push_back(std::chrono::duration<double, std::micro>(spent).count() / batch);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = qm::bench::quick_run(argc, argv);
  const int rounds = quick ? 1 : 5;
  const int batches = quick ? 2 : 10;
  const int batch = 50;  // the page's clock counts whole milliseconds

  const qm::bench::PrivateHome home("bench-route");
  if (!home.made()) return 1;
  if (!qm_app_init()) {
    std::fprintf(stderr, "bench_route: no display\n");
    return 1;
  }
  int status = 0;
  {
    const shell::Context context = shell::generated_context(shell::embedded_assets(), "app.quillmere.bench");
    shell::App app(context);
    shell::Wiring wiring;
    wiring.start_service = broker::sidecar_service();
    if (auto r = shell::configure(app, shell::Launch{}, wiring); !r) {
      std::fprintf(stderr, "bench_route: %s\n", r.error().c_str());
      return 1;
    }
    pump_until([&] { return app.window(shell::kMainWindowLabel)->visible(); });
    const auto page = app.webview(shell::kShellWebviewLabel);
    const auto desktop = app.state<shell::DesktopService>();
    const auto service = desktop ? desktop->sidecar() : nullptr;
    if (!service) {
      std::fprintf(stderr, "bench_route: the service did not start\n");
      return 1;
    }
    // The page may still be loading: ask until the bridge answers.
    pump_until([&] { return run_in_page(*page, "return typeof window.webkit?.messageHandlers?.quillmereHost") == "\"object\""; });

    std::map<std::string, std::vector<double>> samples;
    std::uint64_t next_id = 1;
    // Keeps the samples of one run in a page; false when the page answered none.
    const auto keep_page_samples = [&](const std::string& key, const std::string& out) {
      const auto s = samples_of(out);
      if (s.empty()) {
        std::fprintf(stderr, "bench_route: %s failed: %s\n", key.c_str(), out.substr(0, 300).c_str());
        return false;
      }
      samples[key].insert(samples[key].end(), s.begin(), s.end());
      return true;
    };
    const auto page_run = [&](const std::string& key, const std::string& script) {
      return keep_page_samples(key, run_in_page(*page, script));
    };
    const auto service_run = [&](const std::string& key, std::size_t size, std::chrono::microseconds pause = {}) {
      const auto s = service_batches(*service, size, batches, batch, next_id, pause);
      if (!s) {
        std::fprintf(stderr, "bench_route: %s failed\n", key.c_str());
        return false;
      }
      samples[key].insert(samples[key].end(), s->begin(), s->end());
      return true;
    };
    qm::bench::BareEcho bare("quillmereHost");
    const auto bare_run = [&](const std::string& key, const std::string& script) {
      return keep_page_samples(key, bare.run(script));
    };
    for (int r = 0; r < rounds && status == 0; ++r) {
      const bool ok = page_run("bridge", page_batches(bridge_body(), "null", batches, batch)) &&
                      page_run("route 200 B", page_batches(route_body(kSmall), route_answer(kSmall), batches, batch)) &&
                      service_run("service 200 B", kSmall) &&
                      service_run("service 200 B idle", kSmall, std::chrono::microseconds(1000)) &&
                      page_run("route 64 KiB", page_batches(route_body(kLarge), route_answer(kLarge), batches, batch)) &&
                      service_run("service 64 KiB", kLarge) &&
                      bare_run("bare echo 64 KiB",
                               page_batches(route_body_array(kLarge), route_body_array(kLarge), batches, batch));
      if (!ok) status = 1;
    }

    if (status == 0) {
      const auto p50 = [&](const std::string& key) { return percentile(samples[key], 0.50); };
      const auto p99 = [&](const std::string& key) { return percentile(samples[key], 0.99); };
      std::printf("round trips: %zu batches of %d per path\n", samples["bridge"].size(), batch);
      for (const char* key :
           {"bridge", "route 200 B", "service 200 B", "route 64 KiB", "service 64 KiB", "bare echo 64 KiB"}) {
        std::printf("%-16s p50 %9.1f us   p99 %9.1f us\n", key == std::string("bridge") ? "bridge echo" : key, p50(key),
                    p99(key));
      }
      // Not part of the ratio: the same service echo with the processes idle between trips, as
      // they are between two routed requests.
      std::printf("service 200 B with 1 ms idle between trips: p50 %.1f us   p99 %.1f us\n",
                  p50("service 200 B idle"), p99("service 200 B idle"));
      const auto ratio = [&](const char* route, const char* bridge_echo, const char* echo) {
        const double parts = p50(bridge_echo) + p50(echo);
        return parts > 0 ? p50(route) / parts : 0.0;
      };
      std::printf("ratio 200 B   p50(route) / (p50(bridge echo) + p50(service echo)) = %.2f\n",
                  ratio("route 200 B", "bridge", "service 200 B"));
      std::printf("ratio 64 KiB  p50(route) / (p50(bridge echo) + p50(service echo)) = %.2f (the 200 B bridge echo)\n",
                  ratio("route 64 KiB", "bridge", "service 64 KiB"));
      std::printf("ratio 64 KiB  p50(route) / (p50(bare echo) + p50(service echo)) = %.2f\n",
                  ratio("route 64 KiB", "bare echo 64 KiB", "service 64 KiB"));
      std::printf("goal route 200 B: %.2f <= 1.50\n", ratio("route 200 B", "bridge", "service 200 B"));
      std::printf("goal route 64 KiB: %.2f <= 2.00\n", ratio("route 64 KiB", "bare echo 64 KiB", "service 64 KiB"));
    }
    desktop->stop();
  }
  return status;
}
