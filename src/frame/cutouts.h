#pragma once
// The diagnostic card cut-out: the shell page shows a small diagnostic card at the bottom of the
// workspace, under the live preview frame, and asks (shell command "frame:diagnostic-cutout") for a
// hole of exactly the card's rectangle in that frame. Only one frame carries the card; every change
// of the cut-out bumps a revision, so that native work queued before a change does nothing after it.
//
// `Cutouts` lives in the Surface behind a mutex of its own, taken alone; the Surface's members that
// work on it are defined in cutouts.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/geometry.h"
#include "qm/types.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame {

namespace diagnostic_cutout {

inline constexpr std::string_view kInvalidPlacement = "Invalid diagnostic card placement.";
inline constexpr std::string_view kInvalidIdentifier = "Invalid diagnostic card identifier.";
inline constexpr std::string_view kInvalidBounds = "Invalid diagnostic card bounds.";
inline constexpr std::string_view kUnavailable = "The native diagnostic card is unavailable.";

// The card's largest size (428 × 480 points): bigger than any card the shell draws.
inline constexpr double kMaxWidth = 428.0;
inline constexpr double kMaxHeight = 480.0;
// The card stands on the layout's bottom edge or at most this far above it (28 points)...
inline constexpr double kMaxBottomGap = 28.0;
// ...and is centred within this many points (2).
inline constexpr double kCentreSlack = 2.0;

// The arguments of "frame:diagnostic-cutout": [card id, bounds or null].
struct Request {
  std::string card;
  std::optional<contract::frame::HostRect> bounds;  // none asks to remove the card's cut-out

  static Result<Request> read(const json::Array& args);
};

// Whether the card stands centred at the bottom of a shell layout of `width` × `height`.
bool fits_layout(const contract::frame::HostRect& card, double width, double height);

// Cuts the card out of the webview's frame, or clears the cut-out without a card; the frame
// layer's answer. Main thread.
bool apply(qm_webview webview, const std::optional<contract::frame::HostRect>& card);

}  // namespace diagnostic_cutout

struct Cutouts {
  struct Active {
    std::string owner;  // the label of the frame carrying the card
    std::string card;
    bool operator==(const Active&) const = default;
  };
  std::optional<Active> active;
  std::uint64_t revision = 0;

  struct Submitted {
    bool changed = false;
    std::uint64_t revision = 0;
  };
  // A card with bounds always replaces the active one; a removal only removes that very card of
  // that very owner.
  Submitted submit(std::string_view owner, const diagnostic_cutout::Request& request);
  // Empties the cut-out, whoever carries it; the label of the frame that carried one.
  std::optional<std::string> invalidate();
  // Removes the cut-out when the frame `owner` carries it; the new revision when it did.
  std::optional<std::uint64_t> clear_for(std::string_view owner);
};

}  // namespace qm::frame
