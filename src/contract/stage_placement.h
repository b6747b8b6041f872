#pragma once
// Where the drawing stage lies in the window: its bounds, the page interface over it, the page
// controls inside it, the regions where the page's board content lies, and the paper behind it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/geometry.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::contract::stage {

// Page interface rectangles over the stage.
inline constexpr std::size_t kOccludersMax = 128;
// Content regions sent as a list; more go packed.
inline constexpr std::size_t kListedRegionsMax = 69;
// The dot grid's period in CSS pixels: a phase lies in [0, 16).
inline constexpr double kDotGridPeriod = 16.0;

// One region of the stage area where content of the page's board lies.
struct StageContentRegion {
  frame::HostRect bounds;  // window CSS pixels
  bool interactive = false;  // the content there takes pointer input

  static Result<StageContentRegion> deserialize(const json::Value& v);
  json::Value serialize() const;

  bool operator==(const StageContentRegion&) const = default;
};

// The dotted paper under the stage, as the page shows it.
struct StageBackdrop {
  using Rgba = std::array<std::uint8_t, 4>;  // red, green, blue, alpha

  Rgba paper{};
  Rgba dot{};
  double phase_x = 0.0;  // "phaseX": offset of the dot grid from the left edge of the bounds
  double phase_y = 0.0;  // "phaseY": offset from the top edge

  static Result<StageBackdrop> deserialize(const json::Value& v);
  json::Value serialize() const;

  bool operator==(const StageBackdrop&) const = default;
};

// The content regions of a placement that passed its check. Listed regions are borrowed from the
// placement, which must outlive this value; unpacked ones are owned.
class ValidatedContent {
 public:
  static ValidatedContent borrowed(const std::vector<StageContentRegion>& listed) {
    ValidatedContent c;
    c.listed_ = &listed;
    return c;
  }
  static ValidatedContent owned(std::vector<StageContentRegion> unpacked) {
    ValidatedContent c;
    c.unpacked_ = std::move(unpacked);
    return c;
  }

  std::span<const StageContentRegion> regions() const {
    return listed_ ? std::span<const StageContentRegion>(*listed_) : std::span<const StageContentRegion>(unpacked_);
  }

 private:
  const std::vector<StageContentRegion>* listed_ = nullptr;
  std::vector<StageContentRegion> unpacked_;
};

// The argument of "stage:place".
struct StagePlacement {
  frame::HostRect bounds;  // the stage's rectangle in the window
  std::vector<frame::HostRect> occluders;  // page interface over the stage area
  // Control rectangles the stage leaves to the page. The first four read null as none; null is
  // refused for the mode controls.
  std::optional<frame::HostRect> catalogue_ghost;  // "catalogueGhost"
  std::optional<frame::HostRect> layer_controls;   // "layerControls"
  std::optional<frame::HostRect> image_frame;      // "imageFrame"
  std::optional<frame::HostRect> back_control;     // "backControl"
  std::optional<frame::HostRect> mode_controls;    // "modeControls"
  std::optional<std::vector<StageContentRegion>> canvas_content;  // "canvasContent"
  std::optional<std::string> canvas_content_packed;               // "canvasContentPacked"
  bool shell_space_pan = false;                                   // "shellSpacePan"
  std::optional<StageBackdrop> backdrop;

  // An object, or an array of 2 to 11 members with the optional ones left off its end. Limits are
  // checked by validated_content.
  static Result<StagePlacement> deserialize(const json::Value& v);
  json::Value serialize() const;

  // The one check of a placement: none when it is refused, else its content regions in order.
  std::optional<ValidatedContent> validated_content() const;

  bool operator==(const StagePlacement&) const = default;
};

// Packed content records: 16 bytes per region, four little-endian u32 words x0 (bit 31: the
// region is interactive), y0, x1, y1, each edge in 1/256 CSS pixel from the window's origin.
namespace content {

inline constexpr std::size_t kRecordBytes = 16;
// 8196 records (not 8192): 131136 bytes, which standard Base64 spells in exactly 174848 characters.
inline constexpr std::size_t kPackedBytesMax = 131136;
inline constexpr std::size_t kPackedTextMax = 174848;
// Edges are 1/256 CSS pixel; 8388608 is 32768 pixels.
inline constexpr std::uint32_t kEdgeUnitsPerPixel = 256;
inline constexpr std::uint32_t kEdgeMax = 8388608;
inline constexpr std::uint32_t kInteractiveBit = 0x80000000u;

// The regions of a packed text, in record order; the empty text gives none. Any bad length,
// Base64 that is not strictly canonical, or an invalid record fails the whole text.
Result<std::vector<StageContentRegion>> unpack(std::string_view text);

}  // namespace content

}  // namespace qm::contract::stage
