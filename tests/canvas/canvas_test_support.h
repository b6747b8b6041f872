/*
 * Builders that turn a drawing, a layer, an island or a scene into a one-line call with defaults
 * for the fields tests seldom vary, plus a fixture base shared by the canvas tests. Scenes are
 * assembled by nesting these calls: drawings inside objects() layers, layers inside island(),
 * islands inside scene().
 */
#pragma once
// What the canvas tests share: drawings and scenes built in one line, and the measuring double
// reset around every test.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contract/stage_scene.h"
#include "double/canvas_text.h"

namespace qm::canvas::testing {

using contract::frame::HostPoint;
using contract::frame::HostRect;
using contract::stage::IslandDrawing;
using contract::stage::LayerKind;
using contract::stage::NativeIslandLayer;
using contract::stage::StageIsland;
using contract::stage::StageScene;

// Points and sizes are in island-local coordinates; the colour defaults to none.
inline IslandDrawing pencil(std::string id, std::vector<HostPoint> points,
                            std::optional<std::string> color = std::nullopt) {
  return IslandDrawing{IslandDrawing::Pencil{std::move(id), std::move(points), std::move(color)}};
}
inline IslandDrawing rectangle(std::string id, double x, double y, double w, double h,
                               std::optional<std::string> color = std::nullopt) {
  return IslandDrawing{IslandDrawing::Rectangle{std::move(id), x, y, w, h, std::move(color)}};
}
inline IslandDrawing label(std::string id, double x, double y, std::string body,
                          std::optional<double> font_size = std::nullopt) {
  return IslandDrawing{IslandDrawing::Text{std::move(id), x, y, std::move(body), font_size}};
}

// The layer's display name is "Objects " plus number, so several layers on one island can pass
// different numbers to keep their names apart.
inline NativeIslandLayer objects(std::string id, int level, std::vector<IslandDrawing> drawings, int number = 1) {
  return NativeIslandLayer{std::move(id), "Objects " + std::to_string(number), LayerKind::Objects, level,
                           std::move(drawings)};
}
// A content layer always has level 0 and no drawings.
inline NativeIslandLayer content(std::string id, int number = 1) {
  return NativeIslandLayer{std::move(id), "Content " + std::to_string(number), LayerKind::Content, 0, {}};
}
inline StageIsland island(std::string id, HostRect bounds, std::vector<NativeIslandLayer> layers) {
  // The island's frame id is derived from its own id, e.g. "frame-a".
  std::string frame = "frame-" + id;
  return StageIsland{std::move(id), std::move(frame), bounds, std::move(layers)};
}
inline StageScene scene(std::string revision, std::vector<StageIsland> islands, std::string session = "s1") {
  // The session defaults to "s1", the one the action and resolution tests use; the last scene
  // field is left empty.
  return StageScene{std::move(session), std::move(revision), std::move(islands), std::nullopt};
}

// Resets the measuring double before and after each test.
class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_double::CanvasText::get().reset(); }
  void TearDown() override { platform_double::CanvasText::get().reset(); }
};

}  // namespace qm::canvas::testing
