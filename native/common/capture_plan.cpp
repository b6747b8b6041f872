/*
 * Turns the JSON answers of page scripts into numbers and lays out a capture: a cover rectangle
 * checked against the viewport, the cover snapshot's size, the page's measured height, the
 * artboard's raster size, and the strips that fill it. measured_height and
 * artboard_viewport_height supply the page height and viewport that artboard_size and strip take.
 * strip maps one starting row to a scroll position and a band of artboard rows.
 */
#include "common/capture_plan.h"

#include <algorithm>
#include <cmath>

#include "support/json.h"

namespace qm::capture_plan {

std::optional<Rect> cover_rect(std::string_view json, double viewport_width, double viewport_height) {
  const auto value = json::read(json);
  // Any other shape, count or member type refuses the whole answer.
  if (!value || !value->is_array() || value->get_array().size() != 4) return std::nullopt;
  double n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const json::Value& member = value->get_array()[i];
    if (!member.is_number()) return std::nullopt;
    n[i] = member.to_number<double>();
    if (!std::isfinite(n[i])) return std::nullopt;
  }
  const Rect rect{n[0], n[1], n[2], n[3]};
  if (rect.width < 2 || rect.height < 2 || rect.x < 0 || rect.y < 0) return std::nullopt;
  if (rect.x + rect.width > viewport_width || rect.y + rect.height > viewport_height) return std::nullopt;
  return rect;
}

Size cover_size(const Rect& element) {
  // For example, an element 301 x 100 gives width ceil(150.5) = 151 and height round(100 * 151 /
  // 301) = round(50.17) = 50; the height never drops below 1.
  const auto width = static_cast<std::uint32_t>(std::ceil(element.width * 0.5));
  const auto height = static_cast<std::uint32_t>(std::max(1.0, std::round(element.height * width / element.width)));
  return {std::max<std::uint32_t>(width, 1), height};
}

// Only the mobile width gets 844; every other width, desktop included, gets 800.
std::uint32_t artboard_viewport_height(std::uint32_t width) { return width == kMobileWidth ? 844 : 800; }

std::optional<std::uint32_t> measured_height(std::string_view json) {
  const auto value = json::read(json);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->to_number<double>();
  // The whole value, as an unsigned reading of the number takes it.
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  // For example, 812.9 becomes 812, while 0.7 truncates to 0 and is refused.
  const double whole = std::trunc(number);
  if (whole < 1 || whole > kMaxPageHeight) return std::nullopt;
  return static_cast<std::uint32_t>(whole);
}

Size artboard_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t cap = width == kMobileWidth ? kMobileRasterCap : kDesktopRasterCap;
  // The width that keeps the page's proportions at kMaxRasterHeight rows; `height` must not be 0.
  // For example, 1200 x 24000 gives 1200 * 1600 / 24000 = 80, which is below the cap of 160.
  const std::uint64_t fitted = static_cast<std::uint64_t>(width) * kMaxRasterHeight / height;
  const auto raster_width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(cap, fitted)));
  // The height at that width, rounded up. A 1200 x 800 page gets width 160 and height ceil(800 *
  // 160 / 1200) = ceil(106.67) = 107.
  const std::uint64_t tall = (static_cast<std::uint64_t>(height) * raster_width + width - 1) / width;
  return {raster_width, static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxRasterHeight, tall))};
}

Strip strip(std::uint32_t row, std::uint32_t page_height, std::uint32_t viewport, std::uint32_t raster_height) {
  Strip s;
  s.height = std::min(page_height - row, viewport);
  // `row` must be below `page_height`, or the unsigned subtraction above wraps. The scroll stops
  // where the viewport's bottom meets the page's end. For example, page 2000, viewport 800, row
  // 1600 gives height 400, scroll 1200 and offset 400.
  s.scroll = std::min(row, page_height > viewport ? page_height - viewport : 0);
  s.offset = row - s.scroll;
  // Rows are scaled by raster_height / page_height with 64-bit products and rounded down, so one
  // strip's end row equals the next strip's first row. For example, raster 1600, page 2000, row
  // 1600 gives first row 1280.
  s.first_row = static_cast<std::uint32_t>(static_cast<std::uint64_t>(row) * raster_height / page_height);
  s.end_row = static_cast<std::uint32_t>(static_cast<std::uint64_t>(row + s.height) * raster_height / page_height);
  return s;
}

}  // namespace qm::capture_plan
