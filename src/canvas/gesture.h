#pragma once
// The pointer gesture in progress on the stage: a pan, a transform of the selected drawing by one
// of its handles, or a stroke of a drawing tool. Held by the engine from press to release.
#include <cstddef>
#include <variant>

#include "canvas/drawing.h"
#include "canvas/transform.h"
#include "contract/stage_scene.h"

namespace qm::canvas::engine {

using contract::frame::HostPoint;

namespace handle {
struct Move {
  bool operator==(const Move&) const = default;
};
// One point of a pencil path, by its position in the path.
struct Point {
  std::size_t index = 0;
  bool operator==(const Point&) const = default;
};
}  // namespace handle

// What a transform gesture grabbed: the whole drawing, one pencil point or a resize corner.
using Handle = std::variant<handle::Move, handle::Point, transform::Corner>;

namespace gesture {
struct Pan {
  HostPoint start;                     // canvas point of the press
  contract::stage::StageCamera camera;  // the camera at the press
  bool operator==(const Pan&) const = default;
};
struct Transform {
  contract::stage::IslandDrawing drawing;  // as stored when the gesture began
  Handle handle;
  HostPoint grab;    // island-local press point, whole units
  HostPoint origin;  // the island's origin
  bool operator==(const Transform&) const = default;
};
struct Stroke {
  drawing::Stroke stroke;
  bool operator==(const Stroke&) const = default;
};
}  // namespace gesture

using Gesture = std::variant<gesture::Pan, gesture::Transform, gesture::Stroke>;

}  // namespace qm::canvas::engine
