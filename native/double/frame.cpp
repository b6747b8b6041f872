// The preview frame layer backed by records.
#include "double/frame.h"

#include <algorithm>
#include <span>
#include <vector>

#include "double/double.h"
#include "qm/app.h"
#include "qm/selection.h"

namespace qm::platform_double {
namespace {

namespace clip = qm::frame::clip;

clip::Spaces spaces() { return clip::Spaces{Frames::get().content_flipped, false}; }

// A layout a test set for the window wins. Otherwise the layout is the window's whole size at the
// origin, and kEmpty for an unknown window.
qm_rect layout_of(qm_window window) {
  Frames& f = Frames::get();
  if (const auto it = f.layouts.find(window); it != f.layouts.end()) return it->second;
  const WindowRecord* w = Platform::get().window(window);
  return w != nullptr ? qm_rect{0, 0, w->width, w->height} : clip::kEmpty;
}

// The stage's cut-outs handed to the hole computation; paint and hit only view memory owned by the
// caller or by the stored Stage.
struct Cutouts {
  bool stage_visible = false;
  qm_rect ghost = clip::kEmpty, layer = clip::kEmpty, image = clip::kEmpty, back = clip::kEmpty, mode = clip::kEmpty;
  std::span<const qm_rect> paint, hit;
};

// While the stage shows, the toast card is emptied first, so a card and the stage never cut the
// frame together. The mask kind changes only when clip_mask reports a change, and refreshes counts
// every pass.
void refresh(qm_webview webview, FrameRecord& r, const Cutouts& cut) {
  const WebviewRecord* w = Platform::get().webview(webview);
  if (cut.stage_visible) r.card = clip::kEmpty;
  clip::HoleInputs in;
  in.frame = r.frame;
  in.layout = w != nullptr ? layout_of(w->window) : clip::kEmpty;
  in.spaces = spaces();
  in.clip_visible = r.visible;
  in.card = r.card;
  in.stage_visible = cut.stage_visible;
  in.catalogue_ghost = cut.ghost;
  in.layer_controls = cut.layer;
  in.image_frame = cut.image;
  in.back_control = cut.back;
  in.mode_controls = cut.mode;
  in.paint = cut.paint;
  in.hit = cut.hit;
  r.holes = clip::holes(in);
  const auto m = clip::clip_mask(r.holes, r.frame, false, r.mask != frame::mask::MaskKind::none, 1.0);
  if (m.kind != frame::mask::MaskKind::unchanged) r.mask = m.kind;
  ++r.refreshes;
}

// Re-masks a frame with the stage's current cut-outs, as every placement, hide and card change does.
void remask(qm_webview webview, FrameRecord& r) {
  // A hidden stage passes empty cut-outs, so stage_visible is false in the hole inputs.
  const Frames::Stage& s = Frames::get().stage;
  if (!s.visible) return refresh(webview, r, Cutouts{});
  refresh(webview, r,
          Cutouts{true, s.catalogue_ghost, s.layer_controls, s.image_frame, s.back_control, s.mode_controls, s.paint,
                  s.hit});
}

// Placement and frame stay as they were; only visibility and the card are cleared before
// re-masking.
void hide(qm_webview webview, FrameRecord& r) {
  r.visible = false;
  r.card = clip::kEmpty;
  remask(webview, r);
}

// The frame's clip in its window's content, when it has one there.
FrameRecord* attached_frame(qm_webview webview) {
  FrameRecord* r = Frames::get().frame(webview);
  return r != nullptr && r->attached ? r : nullptr;
}

enum class Visibility { shown, hidden, stage };

// Steps: main thread only; the webview and its window must exist; a detached frame refuses every
// placement. The placement is turned from layout into content coordinates. A placement outside the
// layout or unusable at the device scale hides an existing frame and fails. A new record is made
// only when the webview is not marked outside_content; operator[] adds a false entry for a webview
// not yet listed.
bool place(qm_webview webview, const qm_placement& p, Visibility visibility) {
  Frames& f = Frames::get();
  if (!qm_app_on_main_thread()) return false;
  const WebviewRecord* w = Platform::get().webview(webview);
  if (w == nullptr || Platform::get().window(w->window) == nullptr) return false;
  FrameRecord* r = f.frame(webview);
  if (r != nullptr && !r->attached) return false;
  const qm_rect layout = layout_of(w->window);
  const qm_rect frame = clip::layout_to_content(qm_rect{p.x, p.y, p.width, p.height}, layout, f.content_flipped);
  if (!clip::inside_layout(frame, layout) || !clip::placement_usable(p, f.device_scale)) {
    if (r != nullptr) hide(webview, *r);
    return false;
  }
  if (r == nullptr) {
    if (f.outside_content[webview]) return false;
    r = &f.frames[webview];
  }
  r->placement = p;
  r->frame = frame;
  r->page = clip::viewport_frame(p, false);
  r->zoom = p.scale;
  const auto lease = f.leases.find(webview);
  // shown is always visible and hidden never is. stage is visible when the webview holds no lease
  // or its lease can_reveal. Example: a lease with can_reveal false places the frame but keeps it
  // hidden and empties its card.
  r->visible = visibility == Visibility::shown ||
               (visibility == Visibility::stage && (lease == f.leases.end() || lease->second.can_reveal));
  if (!r->visible) r->card = clip::kEmpty;
  remask(webview, *r);
  return true;
}

// The lease must match both the id and the URL, and the webview's current URL must equal that URL
// too; then the frame must be attached and visible.
FrameRecord* visible_hand_clip(qm_webview webview, const char* lease_id, const char* url) {
  Frames& f = Frames::get();
  if (!qm_app_on_main_thread() || lease_id == nullptr || url == nullptr) return nullptr;
  const auto lease = f.leases.find(webview);
  const WebviewRecord* w = Platform::get().webview(webview);
  if (lease == f.leases.end() || w == nullptr || lease->second.id != lease_id || lease->second.url != url ||
      w->url != url) {
    return nullptr;
  }
  FrameRecord* r = attached_frame(webview);
  return r != nullptr && r->visible ? r : nullptr;
}

}  // namespace

Frames& Frames::get() {
  static Frames* frames = [] {
    auto* f = new Frames();
    Platform::get().also_reset([f] { f->reset(); });
    return f;
  }();
  return *frames;
}

// Assigning a fresh Frames clears frames, leases, layouts and the stage alike.
void Frames::reset() { *this = Frames(); }

FrameRecord* Frames::frame(qm_webview webview) {
  const auto it = frames.find(webview);
  return it == frames.end() ? nullptr : &it->second;
}

bool Frames::click_reaches_shell(qm_webview webview, double x, double y) {
  const FrameRecord* r = attached_frame(webview);
  // A click anywhere outside a visible attached frame reaches the shell. Inside, it is turned into
  // clip coordinates and the holes decide.
  if (r == nullptr || !r->visible || !clip::contains(r->frame, x, y)) return true;
  const auto point = clip::point_to_clip(x, y, r->frame, spaces());
  return r->holes.passes_click(point.x, point.y);
}

}  // namespace qm::platform_double

using qm::platform_double::FrameRecord;
using qm::platform_double::Frames;
namespace clip = qm::frame::clip;

extern "C" {

qm_rect qm_shell_layout_bounds(qm_window window) { return qm::platform_double::layout_of(window); }

// Off the main thread the answer is false and the outputs are not touched.
bool qm_shell_layout_size(qm_window window, double* width, double* height) {
  return qm_app_on_main_thread() && clip::layout_size(qm_shell_layout_bounds(window), width, height);
}

bool qm_place_frame(qm_webview webview, qm_placement placement) {
  return qm::platform_double::place(webview, placement, qm::platform_double::Visibility::shown);
}

bool qm_place_frame_hidden(qm_webview webview, qm_placement placement) {
  return qm::platform_double::place(webview, placement, qm::platform_double::Visibility::hidden);
}

bool qm_place_stage_frame(qm_webview webview, qm_placement placement) {
  return qm::platform_double::place(webview, placement, qm::platform_double::Visibility::stage);
}

void qm_hide_frame(qm_webview webview) {
  if (!qm_app_on_main_thread()) return;
  // Uses frame(), not attached_frame(), so a detached frame can still be hidden.
  if (FrameRecord* r = Frames::get().frame(webview)) qm::platform_double::hide(webview, *r);
}

void qm_detach_frame(qm_webview webview) {
  if (!qm_app_on_main_thread()) return;
  // Only the flag changes: the record stays, later placements fail, and attached_frame() no longer
  // finds it.
  if (FrameRecord* r = Frames::get().frame(webview)) r->attached = false;
}

bool qm_frame_toast_cutout(qm_webview webview, qm_rect card) {
  if (!qm_app_on_main_thread()) return false;
  FrameRecord* r = qm::platform_double::attached_frame(webview);
  if (r == nullptr) return false;
  const bool clearing = clip::clears_card(card);
  // A clearing card is accepted on any attached frame. Any other card must be non-empty, and the
  // frame must be visible.
  if (!clearing && (clip::is_empty(card) || !r->visible)) return false;
  r->card = clearing ? clip::kEmpty : card;
  qm::platform_double::remask(webview, *r);
  if (clearing) return true;
  // True only when the card survived the re-mask. While the stage shows, refresh() empties the
  // card, so the set reports false.
  return r->card.x == card.x && r->card.y == card.y && r->card.width == card.width && r->card.height == card.height;
}

void qm_frame_refresh_mask(qm_window window, qm_webview webview, const qm_rect* paint, size_t paint_count,
                           const qm_rect* hit, size_t hit_count, bool stage_visible, qm_rect catalogue_ghost,
                           qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls) {
  if (!qm_app_on_main_thread()) return;
  FrameRecord* r = qm::platform_double::attached_frame(webview);
  const auto* w = qm::platform_double::Platform::get().webview(webview);
  // The webview must belong to the given window. These cut-outs come from the caller and go
  // straight to refresh(), bypassing the stored Stage.
  if (r == nullptr || w == nullptr || w->window != window) return;
  qm::platform_double::Cutouts cut{
      stage_visible, catalogue_ghost, layer_controls, image_frame, back_control, mode_controls, {}, {}};
  // A null pointer leaves that span empty, whatever its count.
  if (paint != nullptr) cut.paint = std::span<const qm_rect>(paint, paint_count);
  if (hit != nullptr) cut.hit = std::span<const qm_rect>(hit, hit_count);
  qm::platform_double::refresh(webview, *r, cut);
}

size_t qm_mask_local_rects(qm_webview webview, qm_window window, const qm_rect* rects, size_t count, qm_rect* out) {
  if (!qm_app_on_main_thread() || rects == nullptr || out == nullptr) return 0;
  const FrameRecord* r = qm::platform_double::attached_frame(webview);
  const auto* w = qm::platform_double::Platform::get().webview(webview);
  if (r == nullptr || w == nullptr || w->window != window) return 0;
  // The rects are turned into the frame's own clip coordinates; the return value is the number
  // written to out.
  const auto local = clip::to_clip(std::span<const qm_rect>(rects, count), r->frame, qm::platform_double::spaces());
  std::copy(local.begin(), local.end(), out);
  return local.size();
}

bool qm_stage_hand_visible(qm_webview webview, const char* lease_id, const char* url) {
  return qm::platform_double::visible_hand_clip(webview, lease_id, url) != nullptr;
}

int qm_stage_hand_clip(qm_webview webview, const char* lease_id, const char* url, double x, double y) {
  const FrameRecord* r = qm::platform_double::visible_hand_clip(webview, lease_id, url);
  // No visible hand clip gives 0. Otherwise visible_hand_clip has already checked that the webview
  // exists, so w is not null below.
  if (r == nullptr) return 0;
  const auto* w = qm::platform_double::Platform::get().webview(webview);
  return clip::hand_clip_answer(qm::platform_double::layout_of(w->window), r->frame, x, y,
                                Frames::get().content_flipped);
}

bool qm_preview_selection_highlight(qm_webview webview, const char* expected, const char* ticket, double x, double y,
                                    double width, double height) {
  if (!qm_app_on_main_thread() || expected == nullptr || ticket == nullptr) return false;
  FrameRecord* r = qm::platform_double::attached_frame(webview);
  const auto* w = qm::platform_double::Platform::get().webview(webview);
  // The webview's current URL must equal expected, and the frame must be attached and visible.
  if (r == nullptr || w == nullptr || !r->visible || w->url != expected) return false;
  // The double's clips are not flipped: y runs upwards from their bottom edge.
  const qm_rect rect = clip::page_to_clip(qm_rect{x, y, width, height}, r->page, r->zoom, false);
  // A highlight that misses the clip's own area, from (0, 0) to the frame's size, is refused.
  if (!clip::overlaps(rect, qm_rect{0, 0, r->frame.width, r->frame.height})) return false;
  // Replaces every earlier border, so only one highlight is ever recorded.
  r->borders.assign(1, FrameRecord::Border{ticket, rect});
  return true;
}

void qm_preview_selection_clear(qm_webview webview, const char* ticket) {
  if (!qm_app_on_main_thread()) return;
  FrameRecord* r = qm::platform_double::attached_frame(webview);
  if (r == nullptr) return;
  // A null ticket clears every border; otherwise only borders with that ticket go.
  std::erase_if(r->borders, [&](const FrameRecord::Border& b) { return ticket == nullptr || b.ticket == ticket; });
}

}  // extern "C"
