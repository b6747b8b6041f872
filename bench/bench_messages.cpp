// Reading and validating invoke messages, as the service pipe does for every message: a typical
// page request of about 1 KiB and a large one of 256 KiB (a whole board saved at once). Google
// Benchmark prints messages per second (items) and MB/s (bytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "contract/broker.h"

namespace {

using namespace qm::contract::broker;

// An invoke whose arguments are records like those a board save carries, grown to `target` bytes.
std::string invoke_of(std::size_t target) {
  const std::string head = R"({"kind":"invoke","version":1,"id":"desktop-41","channel":"boards:save","args":["board-7",)";
  const std::string tail =
      R"(],"caller":{"webview":"shell","frame":"main","url":"vremo://localhost/vremo.html","window":"desktop"}})";
  std::string records = "[";
  for (int i = 0; head.size() + records.size() + tail.size() < target; ++i) {
    if (i > 0) records += ',';
    records += R"({"islandId":"island-)" + std::to_string(i) +
               R"(","frame":{"x":12.5,"y":-40,"width":390,"height":844.25},"visible":true,"label":"Hero \u00e9 section )" +
               std::to_string(i) + R"(","tags":["a","b",null],"revision":)" + std::to_string(1000000 + i) + "}";
  }
  records += "]";
  return head + records + tail;
}

void read_and_validate(benchmark::State& state, std::size_t target) {
  const std::string text = invoke_of(target);
  for (auto _ : state) {
    auto message = read_message(text);
    if (!message || !valid_message(*message)) {
      state.SkipWithError("the benchmark message does not read as a valid invoke");
      return;
    }
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["message_bytes"] = static_cast<double>(text.size());
}

void BM_ReadValidateInvoke1KiB(benchmark::State& state) { read_and_validate(state, 1024); }
void BM_ReadValidateInvoke256KiB(benchmark::State& state) { read_and_validate(state, 256 * 1024); }

BENCHMARK(BM_ReadValidateInvoke1KiB);
BENCHMARK(BM_ReadValidateInvoke256KiB);

}  // namespace

BENCHMARK_MAIN();
