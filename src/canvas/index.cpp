#include "canvas/index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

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

// A cell's key in the table: column, then row, each with its sign bit flipped so that the keys
// sort as the signed pairs do (column-major). Loop counters are 64-bit, so that a loop ending at
// the 32-bit maximum ends.
std::uint64_t key(std::int64_t column, std::int64_t row) {
  constexpr std::uint32_t sign = 0x80000000U;
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(column) ^ sign) << 32 |
         (static_cast<std::uint32_t>(row) ^ sign);
}

std::int32_t column_of(std::uint64_t k) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 32) ^ 0x80000000U);
}

std::int32_t row_of(std::uint64_t k) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(k) ^ 0x80000000U); }

// Far more than the rounding of the few additions in a box test can move a result, for operands
// of this total magnitude (each addition is off by at most 2^-53 of its size).
double slack(double magnitude) { return 1e-12 * magnitude; }

// The float at or below (at or above) v; beyond the float range, the largest float or infinity.
float float_down(double v) {
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  const float f = static_cast<float>(v);
  return static_cast<double>(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

float float_up(double v) {
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  const float f = static_cast<float>(v);
  return static_cast<double>(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// The short list of candidates a query collects: on the stack, unless the query meets more boxes
// than usual.
class Candidates {
 public:
  explicit Candidates(const std::vector<std::uint32_t>& first) {
    for (const std::uint32_t p : first) push(p);
  }

  void push(std::uint32_t position) {
    if (size_ < kInline) {
      inline_[size_++] = position;
      return;
    }
    if (spill_.empty()) spill_.assign(inline_.begin(), inline_.end());
    spill_.push_back(position);
    ++size_;
  }

  // Topmost first, each position once.
  std::span<std::uint32_t> descending_unique() {
    const std::span<std::uint32_t> all = size_ <= kInline ? std::span(inline_.data(), size_) : std::span(spill_);
    std::sort(all.begin(), all.end(), std::greater<>());
    return all.first(static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin()));
  }

 private:
  static constexpr std::size_t kInline = 64;
  std::array<std::uint32_t, kInline> inline_;
  std::size_t size_ = 0;
  std::vector<std::uint32_t> spill_;
};

const IslandDrawing& drawing_of(const StageScene& scene, const Entry& e) {
  return scene.islands[e.island].layers[e.layer].drawings[e.drawing];
}

}  // namespace

SelectedDrawing Entry::selection(const StageScene& scene) const {
  const auto& island_ = scene.islands[island];
  const auto& layer_ = island_.layers[layer];
  return {island_.id, layer_.id, layer_.drawings[drawing].id()};
}

SpatialIndex::SpatialIndex(const StageScene& scene) {
  // (cell key, entry position) for every filing; sorted, they become the cell table.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> filed;
  std::vector<Reach> reaches;  // of every entry, by position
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
        const double ox = island.bounds.x;
        const double oy = island.bounds.y;
        const double right = b->x + b->width;  // the far edges as the exact test computes them
        const double bottom = b->y + b->height;
        reaches.push_back({float_down(ox + b->x - slack(std::abs(ox) + std::abs(b->x))),
                           float_down(oy + b->y - slack(std::abs(oy) + std::abs(b->y))),
                           float_up(ox + right + slack(std::abs(ox) + std::abs(right))),
                           float_up(oy + bottom + slack(std::abs(oy) + std::abs(bottom)))});
        if (covered > kCellsPerEntryMax) {
          overflow_.push_back(position);
          continue;
        }
        for (std::int64_t c = c0; c <= c1; ++c) {
          for (std::int64_t r = r0; r <= r1; ++r) filed.emplace_back(key(c, r), position);
        }
      }
    }
  }
  // Positions were filed ascending, so sorting the pairs keeps every cell's list in stacking order.
  std::sort(filed.begin(), filed.end());
  cell_entries_.reserve(filed.size());
  cell_reaches_.reserve(filed.size());
  for (const auto& [k, position] : filed) {
    if (cell_keys_.empty() || cell_keys_.back() != k) {
      cell_keys_.push_back(k);
      cell_starts_.push_back(static_cast<std::uint32_t>(cell_entries_.size()));
    }
    cell_entries_.push_back(position);
    cell_reaches_.push_back(reaches[position]);
  }
  cell_starts_.push_back(static_cast<std::uint32_t>(cell_entries_.size()));
  for (std::size_t k = 0; k < cell_keys_.size(); k += kMarkEvery) cell_marks_.push_back(cell_keys_[k]);
}

std::size_t SpatialIndex::seek(std::size_t from, std::uint64_t k) const {
  // The marks narrow the search to one stretch between two marks; only that stretch of keys is read.
  const auto mark = std::upper_bound(cell_marks_.begin() + static_cast<std::ptrdiff_t>(from / kMarkEvery), cell_marks_.end(), k);
  const std::size_t stretch_end =
      std::min(cell_keys_.size(), static_cast<std::size_t>(mark - cell_marks_.begin()) * kMarkEvery);
  const std::size_t lo = std::max(from, stretch_end < kMarkEvery ? 0 : stretch_end - kMarkEvery);
  const std::size_t hi = std::max(lo, stretch_end);
  return static_cast<std::size_t>(std::lower_bound(cell_keys_.begin() + static_cast<std::ptrdiff_t>(lo),
                                                   cell_keys_.begin() + static_cast<std::ptrdiff_t>(hi), k) -
                                  cell_keys_.begin());
}

std::vector<SelectedDrawing> SpatialIndex::hits(const StageScene& scene, double x, double y, double tolerance) const {
  // Candidates whose reach meets the tolerance square, widened by more than the exact test's
  // rounding; usually none or a few, so sorting and the exact tests run on this short list.
  // A square that is not finite is not narrowed: its candidates all go to the exact test.
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double sx = slack(std::abs(x) + std::abs(tolerance));
  const double sy = slack(std::abs(y) + std::abs(tolerance));
  double qx0 = x - tolerance - sx;
  double qx1 = x + tolerance + sx;
  double qy0 = y - tolerance - sy;
  double qy1 = y + tolerance + sy;
  if (!(std::isfinite(qx0) && std::isfinite(qx1) && std::isfinite(qy0) && std::isfinite(qy1))) {
    qx0 = qy0 = -inf;
    qx1 = qy1 = inf;
  }
  Candidates near(overflow_);
  const std::int32_t c0 = cell_of(x - tolerance);
  const std::int32_t c1 = cell_of(x + tolerance);
  const std::int32_t r0 = cell_of(y - tolerance);
  const std::int32_t r1 = cell_of(y + tolerance);
  // The filled cells of the square, column by column: a key past the square's rows jumps to the
  // next column, so a square wider than the grid costs no more than the filled cells.
  std::size_t k = seek(0, key(c0, r0));
  while (k < cell_keys_.size()) {
    const std::int32_t c = column_of(cell_keys_[k]);
    if (c > c1) break;
    const std::int32_t r = row_of(cell_keys_[k]);
    if (r < r0) {
      k = seek(k, key(c, r0));
    } else if (r > r1) {
      if (c == c1) break;
      k = seek(k, key(static_cast<std::int64_t>(c) + 1, r0));
    } else {
      for (std::uint32_t p = cell_starts_[k]; p < cell_starts_[k + 1]; ++p) {
        const Reach& reach = cell_reaches_[p];
        if (reach.left <= qx1 && qx0 <= reach.right && reach.top <= qy1 && qy0 <= reach.bottom) {
          near.push(cell_entries_[p]);
        }
      }
      ++k;
    }
  }
  // Topmost first, each drawing once though it sits in several cells of the square.
  const std::span<std::uint32_t> ordered = near.descending_unique();
  std::vector<SelectedDrawing> out;
  if (!ordered.empty()) out.reserve(ordered.size());
  for (const std::uint32_t position : ordered) {
    const Entry& e = entries_[position];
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
