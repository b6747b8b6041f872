#pragma once
// What the renderer draws: plain coloured triangles (three 24-byte vertices each, world
// coordinates) and the text runs between them. A batch is filled once and then shared read-only:
// the engine swaps in a new one rather than changing it, so a renderer's snapshot stays valid.
#include <cstddef>
#include <memory>
#include <vector>

#include "canvas/text_run.h"

namespace qm::canvas::geometry {

struct Rgba {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 0.0F;

  bool operator==(const Rgba&) const = default;
};

// Position, then colour: the layout the renderer uploads as it stands.
struct Vertex {
  float x = 0.0F;
  float y = 0.0F;
  Rgba colour;

  bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 24, "the renderer reads 24-byte vertices");

struct Batch {
  std::vector<Vertex> vertices;  // three per triangle
  std::vector<text::TextRun> text_runs;

  // Bytes held on the heap, for the memory figure of the benchmark.
  std::size_t bytes_held() const;
};

// A built batch, shared between the engine and the renderer.
using SharedBatch = std::shared_ptr<const Batch>;

}  // namespace qm::canvas::geometry
