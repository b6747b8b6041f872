/*
 * Builds the scene by filling islands one at a time, each with up to `layers_per_island` layers of
 * up to `per_layer` drawings, stopping wherever the running count `made` reaches `drawings`. The
 * last island or layer may therefore be partial, and no drawings gives no islands.
 */
#pragma once
// The canvas benchmarks' scene: drawings spread over islands of 2000 x 2000 laid in rows of 16,
// kinds in turn pencil (64 points), rectangle, text; the same for the same seed.
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "canvas/drawing.h"
#include "contract/stage_scene.h"

namespace qm::bench {

inline contract::stage::StageScene make_scene(std::size_t drawings, std::size_t per_layer,
                                              std::size_t layers_per_island, unsigned seed) {
  using namespace contract::stage;
  using contract::frame::HostPoint;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> place(0, 1900);
  std::uniform_real_distribution<double> step(-3, 3);
  StageScene scene{"bench", "r1", {}, std::nullopt};
  std::size_t made = 0;
  while (made < drawings) {
    const std::size_t i = scene.islands.size();
    // The island's bounds come from its index: column i % 16 and row i / 16, both offset by
    // -16000. For example, i = 17 gives (-14000, -14000).
    StageIsland island{"island-" + std::to_string(i), "frame-" + std::to_string(i),
                       {static_cast<double>(i % 16) * 2000.0 - 16000.0, static_cast<double>(i / 16) * 2000.0 - 16000.0, 2000, 2000},
                       {}};
    for (std::size_t l = 0; l < layers_per_island && made < drawings; ++l) {
      NativeIslandLayer layer{"layer-" + std::to_string(l), "Objects " + std::to_string(l + 1), LayerKind::Objects,
                              static_cast<int>(l), {}};
      for (std::size_t d = 0; d < per_layer && made < drawings; ++d, ++made) {
        const std::string id = canvas::drawing::object_id("drawing");
        const double x = place(random);
        const double y = place(random);
        // The kind follows the overall count, not the index within the layer, so the cycle carries
        // on across layers and islands.
        if (made % 3 == 0) {
          std::vector<HostPoint> points;
          HostPoint p{x, y};
          for (int k = 0; k < 64; ++k) {
            points.push_back(p);
            // Each step moves x by 1 + [-3, 3] and y by [-3, 3], so a stroke drifts to the right
            // on average.
            p = {p.x + 1 + step(random), p.y + step(random)};
          }
          layer.drawings.push_back({IslandDrawing::Pencil{id, std::move(points), "#3366ff"}});
        } else if (made % 3 == 1) {
          layer.drawings.push_back({IslandDrawing::Rectangle{id, x, y, 40, 30, std::nullopt}});
        } else {
          layer.drawings.push_back({IslandDrawing::Text{id, x, y, "Label " + std::to_string(made), 16.0}});
        }
      }
      island.layers.push_back(std::move(layer));
    }
    scene.islands.push_back(std::move(island));
  }
  return scene;
}

}  // namespace qm::bench
