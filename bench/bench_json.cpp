// Throughput of the strict reader against boost::json::parse on the two shapes that matter:
// a 256 KiB envelope (many small members) and an 8 MiB reply that is mostly one Base64 string.
// Prints both figures and their ratio, then the ratio measured with the two readers interleaved
// round by round on thread CPU time (the figure the goals use): at least 1.0 on the envelope, at
// least 0.8 on the reply.
#include <benchmark/benchmark.h>

#include <time.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/json.h"

namespace {

std::string envelope_like(std::size_t target) {
  std::string args;
  for (int i = 0; args.size() < target; ++i) {
    if (!args.empty()) args += ',';
    args += R"({"islandId":"island-)" + std::to_string(i) +
            R"(","frame":{"x":12.5,"y":-40,"width":390,"height":844.25},"visible":true,"label":"Hero \u00e9 section )" +
            std::to_string(i) + R"(","tags":["a","b",null],"revision":)" + std::to_string(1000000 + i) + "}";
  }
  return R"({"kind":"invoke","version":1,"id":"req-1","channel":"boards:save","args":[)" + args +
         R"(],"caller":{"webview":"shell","frame":"main","url":"vremo://localhost/vremo.html","window":"desktop"}})";
}

std::string reply_like(std::size_t target) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64(target, 'A');
  unsigned x = 12345;
  for (auto& c : b64) {
    x = x * 1103515245u + 12345u;
    c = kAlphabet[(x >> 16) & 63];
  }
  return R"({"kind":"reply","version":1,"id":"req-2","result":{"ok":true,"value":{"mime":"image/png","bytes":")" +
         b64 + R"("}}})";
}

const std::string& envelope() {
  static const std::string text = envelope_like(256 * 1024);
  return text;
}
const std::string& reply() {
  static const std::string text = reply_like(8 * 1024 * 1024);
  return text;
}

template <const std::string& (*Text)()> void strict_reader(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto v = qm::json::read(text);
    if (!v) state.SkipWithError("the strict reader refused the input");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()> void boost_parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    boost::system::error_code ec;
    auto v = boost::json::parse(text, ec);
    if (ec) state.SkipWithError("boost::json::parse refused the input");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(strict_reader<envelope>)->Name("envelope_256KiB/strict");
BENCHMARK(boost_parse<envelope>)->Name("envelope_256KiB/boost");
BENCHMARK(strict_reader<reply>)->Name("reply_8MiB/strict");
BENCHMARK(boost_parse<reply>)->Name("reply_8MiB/boost");

// Keeps each run's throughput so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
  }
  std::map<std::string, double> rates;
};


// Thread CPU time: the machine's other load does not count, only this thread's work.
double cpu_micros() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The two readers on the same text in alternation, round after round, so that a change in the
// machine's load touches both alike; the median of the per-round ratios of their speeds.
double interleaved_ratio(const std::string& text, int rounds) {
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double strict_time = 0, plain_time = 0;
    bool ok = true;
    // Each goes first in every other round, so that neither always meets the heap the other left.
    for (int turn = 0; turn < 2; ++turn) {
      const double t0 = cpu_micros();
      if ((turn + r) % 2 == 0) {
        auto strict = qm::json::read(text);
        ok = ok && strict.has_value();
        benchmark::DoNotOptimize(strict);
        strict_time = cpu_micros() - t0;
      } else {
        boost::system::error_code ec;
        auto plain = boost::json::parse(text, ec);
        ok = ok && !ec;
        benchmark::DoNotOptimize(plain);
        plain_time = cpu_micros() - t0;
      }
    }
    if (!ok) return 0;
    if (strict_time > 0) ratios.push_back(plain_time / strict_time);  // speed ratio: boost's time over ours
  }
  return qm::bench::percentile(ratios, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = qm::bench::quick_run(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* shape : {"envelope_256KiB", "reply_8MiB"}) {
    const double strict = reporter.rates[std::string(shape) + "/strict"];
    const double plain = reporter.rates[std::string(shape) + "/boost"];
    if (strict <= 0 || plain <= 0) continue;
    std::printf("%s: strict %.1f MB/s, boost::json::parse %.1f MB/s, ratio %.2f (one after the other)\n", shape,
                strict / 1e6, plain / 1e6, strict / plain);
  }
  const double envelope_ratio = interleaved_ratio(envelope(), quick ? 5 : 400);
  const double reply_ratio = interleaved_ratio(reply(), quick ? 2 : 40);
  std::printf("interleaved, median of per-round speed ratios (strict / boost::json::parse): envelope %.2f, reply %.2f\n",
              envelope_ratio, reply_ratio);
  std::printf("goal envelope_256KiB strict/boost: %.2f >= 1.00\n", envelope_ratio);
  std::printf("goal reply_8MiB strict/boost: %.2f >= 0.80\n", reply_ratio);
  benchmark::Shutdown();
  return 0;
}
