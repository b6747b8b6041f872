#pragma once
// The arithmetic of page captures that every platform layer applies the same way: which rectangle a
// cover script's answer names, how large a component cover is, how an artboard's size follows from
// the page's, and which part of the page each artboard strip covers. Pure functions: numbers and
// the scripts' JSON answers in, plans out.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::capture_plan {

// The most CSS pixels of page height an artboard takes (at most 30 strips of an 800-point viewport).
inline constexpr std::uint32_t kMaxPageHeight = 24000;
// The tallest artboard (pixels), and the widest for a mobile (390) and a desktop (1200) page.
inline constexpr std::uint32_t kMaxRasterHeight = 1600;
inline constexpr std::uint32_t kMobileWidth = 390;
inline constexpr std::uint32_t kDesktopWidth = 1200;
inline constexpr std::uint32_t kMobileRasterCap = 88;
inline constexpr std::uint32_t kDesktopRasterCap = 160;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The cover script's answer as a rectangle: exactly four finite numbers, width and height at least
// 2, inside (0, 0, viewport width, viewport height). None for anything else.
std::optional<Rect> cover_rect(std::string_view json, double viewport_width, double viewport_height);

struct Size {
  std::uint32_t width = 0, height = 0;
};
// A component cover's snapshot: half the element's width rounded up, the height in proportion.
Size cover_size(const Rect& element);

// The reader's viewport height for an artboard of that width: 844 for mobile, 800 otherwise.
std::uint32_t artboard_viewport_height(std::uint32_t width);
// The preparation script's measurement: a number whose whole value is 1 to kMaxPageHeight.
std::optional<std::uint32_t> measured_height(std::string_view json);
// The artboard of a page `width` x `height`: at most the width's cap wide and kMaxRasterHeight
// high, the page's proportions kept (a very long page becomes narrower rather than cut).
Size artboard_size(std::uint32_t width, std::uint32_t height);

// One strip of an artboard.
struct Strip {
  std::uint32_t height = 0;     // CSS pixels of the page the strip covers
  std::uint32_t scroll = 0;     // where the page is scrolled for it: the last strip is taken at the end
  std::uint32_t offset = 0;     // where the strip starts inside the viewport
  std::uint32_t first_row = 0;  // the artboard rows it fills, from the top: [first_row, end_row)
  std::uint32_t end_row = 0;
};
// The strip that starts at page row `row` (below `page_height`) with a viewport `viewport` high.
Strip strip(std::uint32_t row, std::uint32_t page_height, std::uint32_t viewport, std::uint32_t raster_height);

}  // namespace qm::capture_plan
