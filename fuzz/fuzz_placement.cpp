// Feeds arbitrary text to the preview placement reader (the frame rectangle and its inline crop)
// and resolves whatever reads against a few layouts, with and without Play, stamped and not, and
// tolerantly after a shrink. Whatever resolves must lie inside its layout and every limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frame/placement.h"
#include "frame/resize.h"
#include "support/json.h"

namespace {

using namespace qm;
using namespace qm::frame;

// Every broken invariant ends here, so libFuzzer keeps the input as a crash.
[[noreturn]] void outside() { std::abort(); }

// Checks a resolved placement against a layout `width` x `height`. The frame must sit below the
// top (the header height with Play open, the client minimum otherwise), inside the layout and
// within the frame limit. Without a crop, the viewport must equal the frame at scale 1 with no
// offset.
void check(const Placement& p, bool play_open, bool cropped, double width, double height) {
  const double top = play_open ? placement::kHeaderHeight : placement::kClientMinTop;
  if (!(p.width > 0 && p.height > 0 && p.width <= placement::kFrameLimit && p.height <= placement::kFrameLimit &&
        std::fabs(p.x) <= placement::kFrameLimit && std::fabs(p.y) <= placement::kFrameLimit && p.x >= 0 &&
        p.y >= top && p.x + p.width <= width && p.y + p.height <= height)) {
    outside();
  }
  if (!cropped) {
    if (p.viewport_width != p.width || p.viewport_height != p.height || p.scale != 1 || p.offset_x != 0 ||
        p.offset_y != 0) {
      outside();
    }
    return;
  }
  // A crop is accepted only with Play open; its scale, island width and island height must then
  // fall within their limits.
  if (!play_open) outside();
  if (!(p.scale >= placement::kMinInlineScale && p.scale <= placement::kMaxInlineScale)) outside();
  if (p.viewport_width != placement::kNarrowIslandWidth && p.viewport_width != placement::kWideIslandWidth) outside();
  if (!(p.viewport_height >= 1 && p.viewport_height <= placement::kMaxIslandHeight)) outside();
  if (!(std::isfinite(p.offset_x) && std::isfinite(p.offset_y) && p.offset_x >= 0 && p.offset_y >= 0)) outside();
  // The cropped view (frame size divided by scale, starting at the offset) must fit the viewport,
  // within kCropSlack; for example, a frame 200 wide at scale 0.5 covers 400 viewport pixels.
  if (!(p.offset_x + p.width / p.scale <= p.viewport_width + placement::kCropSlack &&
        p.offset_y + p.height / p.scale <= p.viewport_height + placement::kCropSlack)) {
    outside();
  }
}

// Ordinary sizes, one only 64 high, and two at and beyond 32768 a side.
constexpr double kLayouts[][2] = {{1280, 880}, {900, 700}, {901, 64}, {32768, 32768}, {40000, 40000}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto value = json::read(input);
  if (!value) return 0;
  const auto read = placement::read(*value);
  if (!read) {
    // A read may fail only with kInvalidPlacement; any other error aborts.
    if (read.error() != placement::kInvalidPlacement) outside();
    return 0;
  }
  // A read can succeed and still hold no placement; there is nothing to resolve then.
  if (!read->has_value()) return 0;
  placement::Request request = **read;
  // The reader must never set the client stamp; the loop below sets it.
  if (request.client) outside();
  for (const auto& [width, height] : kLayouts) {
    for (const bool play_open : {false, true}) {
      for (const bool stamped : {false, true}) {
        // Stamped requests carry client 1; unstamped ones carry none.
        request.client = stamped ? std::optional<std::uint64_t>(1) : std::nullopt;
        const auto r = placement::resolve(request, play_open, width, height);
        if (r) check(*r, play_open, request.inline_crop.has_value(), width, height);
      }
    }
    // Tolerantly, after the window shrank from twice the size.
    request.client.reset();
    // The doubled size is observed first, so the layout size counts as a shrink. The result is
    // checked with Play closed and no crop, whatever the request held.
    ResizeBounds bounds;
    const auto now = Clock::now();
    bounds.observe(now, width * 2, height * 2);
    const auto r = bounds.resolve_site(InitialPlacement{InitialPlacement::Site{request}}, now, width, height);
    if (r) check(*r, false, false, width, height);
  }
  return 0;
}
