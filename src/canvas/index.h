#pragma once
// Every drawing of a scene once, in stacking order (bottom first), filed in a uniform grid of the
// world plane: which drawings lie under a point (topmost first), and which one comes next for Tab.
// An index is valid only with the scene it was built from: entries are positions in that scene.
#include <cstdint>
#include <optional>
#include <unordered_map>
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
  std::size_t cell_count() const { return cells_.size(); }

 private:
  struct CellHash {
    std::size_t operator()(std::uint64_t key) const;
  };

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> overflow_;
  // Cell (column, row) packed as column << 32 | row, to the entry positions filed in it.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, CellHash> cells_;
};

}  // namespace qm::canvas::engine::index
