#pragma once
// The double of the preview frame layer (qm/frame.h): each webview's clip as records (placement,
// visibility, card, holes and the mask the clip would draw), computed by the same geometry as the
// real layer, so that core tests can assert what a frame shows and where its clicks go. A test
// sets the shell layout and whether a webview's navigations are fenced for a stage lease (which the
// double's stage navigation fence also keeps). Forgets
// everything with Platform::reset.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_clip.h"
#include "common/mask.h"
#include "qm/frame.h"

namespace qm::platform_double {

struct FrameRecord {
  bool attached = true;  // in its window's content; false once detached
  bool visible = false;
  qm_placement placement{};
  qm_rect frame{};    // content view coordinates
  qm_rect page{};     // the scaled page viewport, clip coordinates
  double zoom = 1.0;  // the page's zoom level
  qm_rect card{};     // shell layout coordinates
  frame::clip::Holes holes;
  frame::mask::MaskKind mask = frame::mask::MaskKind::none;  // what the clip draws through
  unsigned refreshes = 0;
  // Selection borders over the page (clip coordinates) with their tickets.
  struct Border {
    std::string ticket;
    qm_rect rect{};
  };
  std::vector<Border> borders;
};

class Frames {
 public:
  static Frames& get();
  void reset();

  // --- what the platform answers ---
  // Each window's shell layout bounds in content view coordinates; a window without an entry has
  // the layout of its whole content size.
  std::map<qm_window, qm_rect> layouts;
  // The window content's y direction.
  bool content_flipped = true;
  // The display's pixels a point, which the page view's limits count in.
  double device_scale = 1.0;
  // Webviews that are not directly in their window's content (so cannot be wrapped).
  std::map<qm_webview, bool> outside_content;
  // A stage lease fencing a webview's navigations.
  struct Lease {
    std::string id;
    std::string url;
    bool can_reveal = true;  // no foreign navigation and none pending
  };
  std::map<qm_webview, Lease> leases;
  // The drawing stage's current cut-outs (content view coordinates), which every placement, hide
  // and card change re-masks a frame with; no stage view is an invisible one.
  struct Stage {
    bool visible = false;
    qm_rect catalogue_ghost{}, layer_controls{}, image_frame{}, back_control{}, mode_controls{};
    std::vector<qm_rect> paint, hit;
  };
  Stage stage;

  // --- records ---
  std::map<qm_webview, FrameRecord> frames;
  FrameRecord* frame(qm_webview webview);
  // Whether a click at (x, y), content view coordinates, reaches the shell rather than the frame.
  bool click_reaches_shell(qm_webview webview, double x, double y);

 private:
  Frames() = default;
};

}  // namespace qm::platform_double
