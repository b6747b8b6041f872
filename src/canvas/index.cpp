#include "canvas/index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "canvas/geometry.h"

namespace qm::canvas::engine::index {

namespace {

using contract::stage::IslandDrawing;
using contract::stage::NativeIslandLayer;

// The cell column or row of a world coordinate, pinned to the 32-bit range (coordinates of a
// valid scene are far inside it; NaN goes to the low end).
std::int32_t cell_of(double v) {
  const double c = std::floor(v / kCellSize);
  if (!(c > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (c > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(c);
}

// Columns and rows are loop counters of 64 bits, so that a loop ending at the 32-bit maximum ends.
std::uint64_t key(std::int64_t column, std::int64_t row) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32 | static_cast<std::uint32_t>(row);
}

const IslandDrawing& drawing_of(const StageScene& scene, const Entry& e) {
  return scene.islands[e.island].layers[e.layer].drawings[e.drawing];
}

}  // namespace

std::size_t SpatialIndex::CellHash::operator()(std::uint64_t k) const {
  // splitmix64's finaliser: neighbouring cells land far apart.
  k ^= k >> 30;
  k *= 0xbf58476d1ce4e5b9ULL;
  k ^= k >> 27;
  k *= 0x94d049bb133111ebULL;
  k ^= k >> 31;
  return static_cast<std::size_t>(k);
}

SelectedDrawing Entry::selection(const StageScene& scene) const {
  const auto& island_ = scene.islands[island];
  const auto& layer_ = island_.layers[layer];
  return {island_.id, layer_.id, layer_.drawings[drawing].id()};
}

SpatialIndex::SpatialIndex(const StageScene& scene) {
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < scene.islands.size(); ++i) {
    const auto& island = scene.islands[i];
    // Layers by level, ascending; equal levels keep the scene's order.
    order.resize(island.layers.size());
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return island.layers[a].level < island.layers[b].level;
    });
    for (const std::uint32_t l : order) {
      const NativeIslandLayer& layer = island.layers[l];
      for (std::uint32_t d = 0; d < layer.drawings.size(); ++d) {
        const auto b = transform::bounds(layer.drawings[d]);
        if (!b) continue;  // nothing to click, reach or announce
        const auto position = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({*b, island.bounds.x, island.bounds.y, i, l, d});
        const double left = island.bounds.x + b->x;
        const double top = island.bounds.y + b->y;
        const std::int32_t c0 = cell_of(left);
        const std::int32_t c1 = cell_of(left + b->width);
        const std::int32_t r0 = cell_of(top);
        const std::int32_t r1 = cell_of(top + b->height);
        const double covered = (static_cast<double>(c1) - c0 + 1) * (static_cast<double>(r1) - r0 + 1);
        if (covered > kCellsPerEntryMax) {
          overflow_.push_back(position);
          continue;
        }
        for (std::int64_t c = c0; c <= c1; ++c) {
          for (std::int64_t r = r0; r <= r1; ++r) cells_[key(c, r)].push_back(position);
        }
      }
    }
  }
}

std::vector<SelectedDrawing> SpatialIndex::hits(const StageScene& scene, double x, double y, double tolerance) const {
  std::vector<SelectedDrawing> out;
  std::vector<std::uint32_t> candidates = overflow_;
  const std::int32_t c0 = cell_of(x - tolerance);
  const std::int32_t c1 = cell_of(x + tolerance);
  const std::int32_t r0 = cell_of(y - tolerance);
  const std::int32_t r1 = cell_of(y + tolerance);
  const double span = (static_cast<double>(c1) - c0 + 1) * (static_cast<double>(r1) - r0 + 1);
  if (span <= static_cast<double>(cells_.size())) {
    for (std::int64_t c = c0; c <= c1; ++c) {
      for (std::int64_t r = r0; r <= r1; ++r) {
        const auto it = cells_.find(key(c, r));
        if (it != cells_.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
      }
    }
  } else {
    // A square wider than the grid is filled: walk the filled cells instead of the empty ones.
    for (const auto& [k, list] : cells_) {
      const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 32));
      const auto r = static_cast<std::int32_t>(static_cast<std::uint32_t>(k));
      if (c >= c0 && c <= c1 && r >= r0 && r <= r1) candidates.insert(candidates.end(), list.begin(), list.end());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const Entry& e = entries_[*it];
    const double lx = x - e.origin_x;
    const double ly = y - e.origin_y;
    const transform::Bounds& b = e.bounds;
    if (!(b.x - tolerance <= lx && lx <= b.x + b.width + tolerance && b.y - tolerance <= ly &&
          ly <= b.y + b.height + tolerance)) {
      continue;
    }
    if (!geometry::hit(drawing_of(scene, e), lx, ly, tolerance)) continue;
    out.push_back(e.selection(scene));
  }
  return out;
}

std::optional<SelectedDrawing> SpatialIndex::next(const StageScene& scene, const std::optional<SelectedDrawing>& current,
                                                  bool backwards) const {
  if (entries_.empty()) return std::nullopt;
  std::optional<std::size_t> found;
  if (current) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      const auto& island = scene.islands[e.island];
      const auto& layer = island.layers[e.layer];
      if (island.id == current->island_id && layer.id == current->group_id &&
          layer.drawings[e.drawing].id() == current->drawing_id) {
        found = i;
        break;
      }
    }
  }
  if (!found) return (backwards ? entries_.back() : entries_.front()).selection(scene);
  if (backwards) return *found == 0 ? std::nullopt : std::optional(entries_[*found - 1].selection(scene));
  return *found + 1 == entries_.size() ? std::nullopt : std::optional(entries_[*found + 1].selection(scene));
}

}  // namespace qm::canvas::engine::index
