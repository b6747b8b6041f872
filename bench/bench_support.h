#pragma once
// What the round-trip benchmarks share: reading the page's samples and taking percentiles.
#include <algorithm>
#include <string>
#include <vector>

#include "support/json.h"

namespace qm::bench {

// True when the run was asked to be short (`--benchmark_min_time=...`, as the test run passes it).
inline bool quick_run(int argc, char** argv) {
  return argc > 1 && std::string(argv[1]).rfind("--benchmark_min_time", 0) == 0;
}

// The p-th percentile (0..1) of the samples, the nearest rank; 0 without samples.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// The numbers of a JSON array the page measured; empty when the text is not one.
inline std::vector<double> samples_of(const std::string& json_text) {
  std::vector<double> out;
  const auto v = json::read(json_text);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->get_array()) {
    if (e.is_number()) out.push_back(e.to_number<double>());
  }
  return out;
}

}  // namespace qm::bench
