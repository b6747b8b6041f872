// Page -> native -> page round trips through the shell's page bridge, beside a bare WebKitGTK
// message-with-reply echo in the same run. The bridge's request is one the shell answers by itself
// (a subscription), so the figures show what the bridge adds: the sender check, the size limit,
// the strict reading and the reply's trip back through the main loop. Prints p50 and p99 of each
// and their ratio; the goal is a p50 ratio of at most 1.5.
//
// Each sample is the mean of a batch of sequential round trips timed in the page, so the page
// clock's coarse resolution does not swamp one trip. `--benchmark_min_time=...` (as the test run
// passes it) asks for a short run.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gui_bench_support.h"
#include "qm/app.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/configure.h"
#include "shell/main_window.h"
#include "support/app_url.h"
#include "support/json.h"

namespace {

using qm::bench::percentile;
using qm::bench::pump_until;
using qm::bench::samples_of;

std::string measure_script(const char* handler, int batches, int batch) {
  return std::string("const post = (b) => window.webkit.messageHandlers.") + handler + ".postMessage(b);" +
         "const body = {command: 'host_subscribe', channel: 'desktop:state-changed'};"
         "for (let i = 0; i < 50; i++) await post(body);"
         "const out = [];"
         "for (let s = 0; s < " + std::to_string(batches) + "; s++) {"
         "  const t0 = performance.now();"
         "  for (let i = 0; i < " + std::to_string(batch) + "; i++) await post(body);"
         "  out.push((performance.now() - t0) * 1000 / " + std::to_string(batch) + ");"
         "}"
         "return out;";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = qm::bench::quick_run(argc, argv);
  const int rounds = quick ? 1 : 5;
  const int batches = quick ? 10 : 40;
  const int batch = 50;

  const qm::bench::PrivateHome home("bench");
  if (!home.made()) return 1;
  if (!qm_app_init()) {
    std::fprintf(stderr, "bench_bridge: no display\n");
    return 1;
  }
  std::filesystem::create_directories(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "resources");

  const qm::shell::Context context = qm::shell::generated_context(qm::shell::embedded_assets(), "app.quillmere.bench");
  qm::shell::App app(context);
  if (auto r = qm::shell::configure(app, qm::shell::Launch{}); !r) {
    std::fprintf(stderr, "bench_bridge: %s\n", r.error().c_str());
    return 1;
  }
  pump_until([&] { return app.window(qm::shell::kMainWindowLabel)->visible(); });
  const auto shell = app.webview(qm::shell::kShellWebviewLabel);

  qm::bench::BareEcho bare("echo");

  std::vector<double> bridge_samples, bare_samples;
  for (int r = 0; r < rounds; ++r) {
    const std::string out = qm::bench::run_in_page(*shell, measure_script("quillmereHost", batches, batch));
    const auto b = samples_of(out);
    if (b.empty()) {
      std::fprintf(stderr, "bench_bridge: the bridge run failed: %s\n", out.c_str());
      return 1;
    }
    bridge_samples.insert(bridge_samples.end(), b.begin(), b.end());
    const auto e = samples_of(bare.run(measure_script("echo", batches, batch)));
    if (e.empty()) {
      std::fprintf(stderr, "bench_bridge: the echo run failed\n");
      return 1;
    }
    bare_samples.insert(bare_samples.end(), e.begin(), e.end());
  }

  const double bridge50 = percentile(bridge_samples, 0.5), bridge99 = percentile(bridge_samples, 0.99);
  const double bare50 = percentile(bare_samples, 0.5), bare99 = percentile(bare_samples, 0.99);
  std::printf("round trips: %zu batches of %d per side\n", bridge_samples.size(), batch);
  std::printf("page bridge (quillmereHost)  p50 %8.1f us   p99 %8.1f us\n", bridge50, bridge99);
  std::printf("bare WebKitGTK echo          p50 %8.1f us   p99 %8.1f us\n", bare50, bare99);
  std::printf("ratio bridge/bare            p50 %8.2f      p99 %8.2f\n", bare50 > 0 ? bridge50 / bare50 : 0.0,
              bare99 > 0 ? bridge99 / bare99 : 0.0);
  std::printf("goal bridge/bare p50: %.2f <= 1.50\n", bare50 > 0 ? bridge50 / bare50 : 0.0);
  return 0;
}
