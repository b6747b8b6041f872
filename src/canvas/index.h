#pragma once
// Every drawing of a scene once, in stacking order (bottom first), filed in a uniform grid of the
// world plane: which drawings lie under a point (topmost first), and which one comes next for Tab.
// An index is valid only with the scene it was built from: entries are positions in that scene.
#include <cstdint>
#include <optional>
#include <vector>

#include "canvas/transform.h"
#include "contract/stage_scene.h"

namespace qm::canvas::engine::index {

using contract::stage::SelectedDrawing;
using contract::stage::StageScene;

// Side of a grid cell in world units.
inline constexpr double kCellSize = 128.0;
// A drawing over more cells than this goes to the overflow list, tested on every query, rather
// than into that many cells.
inline constexpr double kCellsPerEntryMax = 64.0;

struct Entry {
  transform::Bounds bounds;  // island-local
  double origin_x = 0.0;     // the island's origin, world coordinates
  double origin_y = 0.0;
  std::uint32_t island = 0;   // positions in the scene
  std::uint32_t layer = 0;
  std::uint32_t drawing = 0;

  // The ids of the entry's island, layer (as group) and drawing.
  SelectedDrawing selection(const StageScene& scene) const;

  bool operator==(const Entry&) const = default;
};

class SpatialIndex {
 public:
  SpatialIndex() = default;
  explicit SpatialIndex(const StageScene& scene);

  // Every drawing under the world point (x, y) within `tolerance` world units, topmost first.
  std::vector<SelectedDrawing> hits(const StageScene& scene, double x, double y, double tolerance) const;
  // The drawing after (or before) `current` in stacking order; with no current drawing, or one not
  // in the index, the first (or last). None past either end: there is no wrap-around.
  std::optional<SelectedDrawing> next(const StageScene& scene, const std::optional<SelectedDrawing>& current,
                                      bool backwards) const;

  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<std::uint32_t>& overflow() const { return overflow_; }
  std::size_t cell_count() const { return cell_keys_.size(); }

 private:
  // An entry's world box as seen from a cell: rounded outwards to floats and widened a little more
  // than the rounding of the exact test can move an edge, so that it never turns away a drawing
  // the exact test accepts. Kept beside the cell's positions, a query reads its candidates in one
  // sweep and reads an entry itself only when its box is near the point.
  struct Reach {
    float left = 0.0F;
    float top = 0.0F;
    float right = 0.0F;
    float bottom = 0.0F;
  };

  // Every kMarkEvery-th key of the cell table, a short list that stays in cache between queries.
  static constexpr std::size_t kMarkEvery = 16;

  // The first cell at or after `from` whose key is at least `k`.
  std::size_t seek(std::size_t from, std::uint64_t k) const;

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> overflow_;
  // The grid as one sorted table: the filled cells' keys (column-major, so a column's cells are
  // neighbours), and for cell k its entry positions, ascending, at
  // cell_entries_[cell_starts_[k] .. cell_starts_[k + 1]), with their reaches at the same places in
  // cell_reaches_.
  std::vector<std::uint64_t> cell_keys_;
  std::vector<std::uint32_t> cell_starts_;
  std::vector<std::uint32_t> cell_entries_;
  std::vector<Reach> cell_reaches_;
  std::vector<std::uint64_t> cell_marks_;
};

}  // namespace qm::canvas::engine::index
