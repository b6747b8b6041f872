// The canvas engine's three goals, each measured beside its baseline in the same run:
//   scene_rebuild: set_scene plus rebuild of 10,000 drawings (a third pencil strokes of 64 points,
//                  a third rectangles, a third texts) against writing as many 24-byte vertices in
//                  a plain loop; at most 3 times.
//   hit_query:     the p50 of one hit query at 100,000 drawings against a boost::geometry rtree
//                  query of the same boxes followed by the same exact test; at most 1.0 times.
//   batch_memory:  bytes the batches hold against 24 bytes times their vertices; at most 1.1 times.
// Texts are measured by the real text engine (no display needed).
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "bench_support.h"
#include "canvas_scene.h"
#include "canvas/engine.h"
#include "canvas/geometry.h"

namespace {

using namespace qm;
using namespace qm::canvas;
using contract::frame::HostPoint;
using contract::stage::IslandDrawing;
using contract::stage::LayerKind;
using contract::stage::NativeIslandLayer;
using contract::stage::SelectedDrawing;
using contract::stage::StageIsland;
using contract::stage::StageScene;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The plain loop: as many vertices written into a batch-sized buffer.
double plain_vertices(std::size_t count) {
  const auto start = Clock::now();
  std::vector<geometry::Vertex> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i);
    out.push_back({f, f + 1.0F, {0.5F, 0.25F, 0.125F, 1.0F}});
  }
  const double s = seconds_since(start);
  if (out.back().x < 0) std::puts("");  // keeps the loop
  return s;
}

namespace bg = boost::geometry;
using Point = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, std::uint32_t>;

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick_run(argc, argv);
  const int rounds = quick ? 1 : 5;

  // (1) set_scene plus rebuild at 10,000 drawings.
  const StageScene scene = bench::make_scene(10000, 125, 8, 1);
  double engine_best = 1e9;
  double plain_best = 1e9;
  std::size_t vertices = 0;
  std::size_t held = 0;
  for (int r = 0; r < rounds; ++r) {
    engine::Engine e;
    StageScene copy = scene;
    const auto start = Clock::now();
    if (!e.set_scene(std::move(copy))) {
      std::puts("bench_canvas: the scene was refused");
      return 1;
    }
    engine_best = std::min(engine_best, seconds_since(start));
    vertices = e.scene_batch->vertices.size() + e.selection_batch->vertices.size();
    held = e.scene_batch->bytes_held() + e.selection_batch->bytes_held();
    plain_best = std::min(plain_best, plain_vertices(vertices));
  }
  std::printf("scene_rebuild: %.3f ms for 10000 drawings, %zu vertices; plain loop %.3f ms\n", engine_best * 1e3,
              vertices, plain_best * 1e3);
  std::printf("goal scene_rebuild: %.2f <= 3\n", engine_best / plain_best);

  // (2) one hit query at 100,000 drawings.
  const StageScene big = bench::make_scene(100000, 125, 8, 2);
  const engine::index::SpatialIndex index(big);
  bg::index::rtree<Value, bg::index::rstar<16>> tree;
  {
    std::vector<Value> values;
    for (std::uint32_t i = 0; i < index.entries().size(); ++i) {
      const auto& e = index.entries()[i];
      const double x = e.origin_x + e.bounds.x;
      const double y = e.origin_y + e.bounds.y;
      values.push_back({Box(Point(x, y), Point(x + e.bounds.width, y + e.bounds.height)), i});
    }
    tree = decltype(tree)(values.begin(), values.end());
  }
  const double tolerance = 8.0;
  const auto rtree_hits = [&](double x, double y) {
    std::vector<Value> found;
    tree.query(bg::index::intersects(Box(Point(x - tolerance, y - tolerance), Point(x + tolerance, y + tolerance))),
               std::back_inserter(found));
    std::sort(found.begin(), found.end(), [](const Value& a, const Value& b) { return a.second > b.second; });
    std::vector<SelectedDrawing> out;
    for (const Value& v : found) {
      const auto& e = index.entries()[v.second];
      const auto& d = big.islands[e.island].layers[e.layer].drawings[e.drawing];
      if (geometry::hit(d, x - e.origin_x, y - e.origin_y, tolerance)) out.push_back(e.selection(big));
    }
    return out;
  };
  std::mt19937 random(3);
  std::uniform_int_distribution<std::size_t> pick(0, index.entries().size() - 1);
  std::vector<double> ours;
  std::vector<double> theirs;
  std::size_t found = 0;
  const int queries = quick ? 200 : 5000;
  for (int q = 0; q < queries; ++q) {
    // Half the clicks on a drawing's corner, half anywhere on the islands.
    const auto& e = index.entries()[pick(random)];
    const double x = q % 2 ? e.origin_x + e.bounds.x : e.origin_x + static_cast<double>(q % 1900);
    const double y = q % 2 ? e.origin_y + e.bounds.y : e.origin_y + static_cast<double>((q * 7) % 1900);
    // Whichever runs second finds the drawings it tests, their measured texts and their ids
    // already in cache; each goes first on every other pair of points (both kinds of click).
    const bool ours_first = (q / 2) % 2 == 0;
    std::vector<SelectedDrawing> a;
    std::vector<SelectedDrawing> b;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == ours_first) {
        a = index.hits(big, x, y, tolerance);
        ours.push_back(seconds_since(start));
      } else {
        b = rtree_hits(x, y);
        theirs.push_back(seconds_since(start));
      }
    }
    if (a != b) {
      std::puts("bench_canvas: the index and the rtree disagree");
      return 1;
    }
    found += a.size();
  }
  const double p50_ours = bench::percentile(ours, 0.5);
  const double p50_theirs = bench::percentile(theirs, 0.5);
  std::printf("hit_query: p50 %.2f us at %zu drawings (%zu hits in %d queries); rtree p50 %.2f us\n", p50_ours * 1e6,
              index.entries().size(), found, queries, p50_theirs * 1e6);
  std::printf("goal hit_query: %.2f <= 1.0\n", p50_ours / p50_theirs);

  // (3) memory held by the batches of (1).
  std::printf("batch_memory: %zu bytes held for %zu vertices (%zu bytes at 24 each)\n", held, vertices, vertices * 24);
  std::printf("goal batch_memory: %.3f <= 1.1\n", static_cast<double>(held) / static_cast<double>(vertices * 24));
  return 0;
}
