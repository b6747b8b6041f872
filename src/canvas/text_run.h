#pragma once
// One label of a triangle batch: drawn by the text renderer between the batch's triangles, after
// the vertices that precede it, so that labels keep their place in the paint order.
#include <cstdint>
#include <string>

namespace qm::canvas::text {

struct TextRun {
  std::string text;             // UTF-8 without NUL; c_str() is the NUL-terminated copy
  std::uint64_t after_vertex = 0;  // drawn after this many vertices of the same batch
  double x = 0.0;               // world position of the line box's top-left corner
  double y = 0.0;
  double size = 0.0;            // font size in world units

  bool operator==(const TextRun&) const = default;
};

}  // namespace qm::canvas::text
