#pragma once
// Cut-out masks: what a view laid over the shell (a preview frame clip, the drawing stage) shows of
// itself, given rectangular holes through which the shell must stay visible. This file computes
// the mask only; the platform layer installs it (a clip path or an alpha mask) without animation.
//
// Up to 128 paint rectangles give a vector mask: the layer's bounds minus the union of the holes,
// handed out as disjoint boxes. More give an 8-bit alpha bitmap made by one scan-line sweep, whose
// cost grows with the rectangles plus the pixels; a bitmap that would be too large, or cannot be
// allocated, falls back to the vector mask with the same holes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "contract/geometry.h"

namespace qm::frame::mask {

using contract::frame::HostRect;

// Holes every caller passes besides its paint rectangles (a frame clip: the shell hole, the
// catalogue ghost, the image, back and mode holes; the stage: its five control rectangles).
inline constexpr std::size_t kSingleHoles = 5;
// Paint rectangles the vector mask serves; above this the bitmap is tried.
inline constexpr std::size_t kPathPaintMax = 128;
// Largest bitmap in pixels (2^26, 64 MiB at one byte a pixel).
inline constexpr std::uint64_t kBitmapPixelsMax = std::uint64_t{1} << 26;
// Alpha of a pixel where the view shows, and of one in a hole.
inline constexpr std::uint8_t kShown = 255;
inline constexpr std::uint8_t kHole = 0;

// An axis-aligned box by its edges: min edges inside, max edges outside.
struct Box {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  bool operator==(const Box&) const = default;
};

// The layer a mask is made for.
struct MaskLayer {
  HostRect bounds;         // in the layer's own coordinates
  bool flipped = false;    // y grows downwards (scan row 0 is the top bitmap row)
  bool has_mask = false;   // the layer carries a mask now
};

enum class MaskKind {
  unchanged,  // nothing to do: leave the layer as it is
  none,       // remove the layer's mask: the whole view shows
  path,       // `visible` is what shows
  bitmap,     // `alpha` is what shows
};

// An 8-bit alpha image, row 0 first in memory (the top row on screen). Rows are `stride` bytes
// apart, a multiple of 4 as image surfaces want it; the padding bytes are unspecified.
struct AlphaBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  double scale = 1.0;  // pixels per layer unit
  std::unique_ptr<std::uint8_t[]> pixels;

  std::uint8_t at(std::uint32_t x, std::uint32_t row) const { return pixels[std::size_t{row} * stride + x]; }
};

// The mask to install. Its frame is always the layer's bounds.
struct CutoutMask {
  MaskKind kind = MaskKind::unchanged;
  // Path kind: disjoint boxes whose union is the bounds minus the holes, banded from the smallest
  // y up and by x within a band.
  std::vector<Box> visible;
  // Bitmap kind.
  AlphaBitmap alpha;
};

// The mask of a layer with `single_holes` (each possibly empty) and `paint` holes, all in the
// layer's coordinates, at `scale` pixels per unit (the window's backing scale). Never fails: a
// bitmap that cannot be made becomes the vector mask.
//
// A hole counts only when it is a valid wire rectangle (finite, origin within +-32768, size within
// 0..32768) with a positive width and height, cut to the layer's bounds; anything else (empty,
// negative, NaN, infinite, oversized) is ignored, never drawn. When no hole is left the mask is
// removed, or left absent.
CutoutMask apply_cutout_mask(const MaskLayer& layer, double scale, const std::array<HostRect, kSingleHoles>& single_holes,
                             std::span<const HostRect> paint);

}  // namespace qm::frame::mask
