// Cut-out masks over a 2560 x 1600 view: 128 holes (the vector mask) and 8,196 holes (the bitmap
// sweep), each beside cairo doing the same work in the same run: filling the holes into an A8
// surface, and for the vector mask also building the shown region with cairo's region union.
// The goal is at most 1.0 times cairo's time on each.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/mask.h"

namespace {

using qm::contract::frame::HostRect;
namespace mask = qm::frame::mask;

constexpr int kWidth = 2560;
constexpr int kHeight = 1600;

// Whole-pixel rectangles 4 to 96 pixels a side anywhere over the view (some reaching past it), the
// same for every contender. Cairo's regions hold whole pixels only.
std::vector<HostRect> holes(std::size_t n) {
  std::vector<HostRect> out;
  std::uint32_t state = 20240521u;
  auto next = [&state](std::uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>((state >> 8) % range);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double x = next(kWidth), y = next(kHeight);
    out.push_back(HostRect{x, y, 4 + next(93), 4 + next(93)});
  }
  return out;
}

const std::vector<HostRect>& holes_of(std::size_t n) {
  static std::map<std::size_t, std::vector<HostRect>> cache;
  auto [it, added] = cache.try_emplace(n);
  if (added) it->second = holes(n);
  return it->second;
}

constexpr mask::MaskLayer kLayer{HostRect{0, 0, kWidth, kHeight}, true, true};

mask::CutoutMask ours(std::size_t n) { return mask::apply_cutout_mask(kLayer, 1.0, {}, holes_of(n)); }

// The view shows everywhere (255) but in the holes (0), pixels decided by their centres.
cairo_surface_t* cairo_a8(std::size_t n) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const HostRect& r : holes_of(n)) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// The shown part as a region: the bounds minus the union of the holes.
cairo_region_t* cairo_shown_region(std::size_t n) {
  cairo_region_t* cut = cairo_region_create();
  for (const HostRect& r : holes_of(n)) {
    const cairo_rectangle_int_t box{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                                    static_cast<int>(r.height)};
    cairo_region_union_rectangle(cut, &box);
  }
  const cairo_rectangle_int_t all{0, 0, kWidth, kHeight};
  cairo_region_t* shown = cairo_region_create_rectangle(&all);
  cairo_region_subtract(shown, cut);
  cairo_region_destroy(cut);
  return shown;
}

template <std::size_t N> void ours_bench(benchmark::State& state) {
  const auto want = N > mask::kPathPaintMax ? mask::MaskKind::bitmap : mask::MaskKind::path;
  for (auto _ : state) {
    auto m = ours(N);
    if (m.kind != want) state.SkipWithError("the mask is not of the expected kind");
    benchmark::DoNotOptimize(m);
  }
}

template <std::size_t N> void cairo_a8_bench(benchmark::State& state) {
  for (auto _ : state) {
    cairo_surface_t* s = cairo_a8(N);
    benchmark::DoNotOptimize(s);
    cairo_surface_destroy(s);
  }
}

template <std::size_t N> void cairo_region_bench(benchmark::State& state) {
  for (auto _ : state) {
    cairo_region_t* r = cairo_shown_region(N);
    benchmark::DoNotOptimize(r);
    cairo_region_destroy(r);
  }
}

BENCHMARK(ours_bench<128>)->Name("masks_128/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(cairo_region_bench<128>)->Name("masks_128/cairo_region")->Unit(benchmark::kMicrosecond);
BENCHMARK(cairo_a8_bench<128>)->Name("masks_128/cairo_a8")->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_bench<8196>)->Name("masks_8196/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(cairo_a8_bench<8196>)->Name("masks_8196/cairo_a8")->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;  // microseconds
};

// Whether the bitmap and cairo's A8 fill agree on every pixel: both cut a pixel by its centre.
bool same_pixels_as_cairo(std::size_t n) {
  const auto m = ours(n);
  cairo_surface_t* s = cairo_a8(n);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  bool same = m.kind == mask::MaskKind::bitmap;
  for (int y = 0; same && y < kHeight; ++y) {
    for (int x = 0; same && x < kWidth; ++x) same = m.alpha.at(x, y) == data[y * stride + x];
  }
  cairo_surface_destroy(s);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("8196 holes: the bitmap %s cairo's A8 fill pixel for pixel\n",
              same_pixels_as_cairo(8196) ? "matches" : "DIFFERS FROM");
  struct Goal {
    const char* name;
    const char* ours;
    const char* theirs;
  };
  const Goal goals[] = {
      {"masks_128_path_vs_cairo_region", "masks_128/ours", "masks_128/cairo_region"},
      {"masks_128_path_vs_cairo_a8", "masks_128/ours", "masks_128/cairo_a8"},
      {"masks_8196_bitmap_vs_cairo_a8", "masks_8196/ours", "masks_8196/cairo_a8"},
  };
  for (const Goal& g : goals) {
    const double a = reporter.times[g.ours], b = reporter.times[g.theirs];
    if (a <= 0 || b <= 0) continue;
    std::printf("%s: %.1f us, %s: %.1f us\n", g.ours, a, g.theirs, b);
    std::printf("goal %s: %.2f <= 1.0\n", g.name, a / b);
  }
  benchmark::Shutdown();
  return 0;
}
