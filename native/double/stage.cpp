// The drawing stage's platform half in memory.
#include "double/stage.h"

#include <span>

namespace qm::platform_double {

StageView& StageView::get() {
  static StageView view;
  return view;
}

// The kept reference is read first because the wipe sets state back to null; it is given back only
// once the record is fresh.
void StageView::reset() {
  qm_stage* kept = state;
  *this = StageView();
  if (kept != nullptr) qm_stage_release(kept);
}

namespace {

qm_rect layout(const StageView& v) { return qm_rect{0, 0, v.layout_width, v.layout_height}; }

// Every call counts one update, equal cut-outs included, so callers skip it when nothing changed.
void set_cutouts(StageView& v, stage::view::Cutouts cut) {
  v.cutouts = std::move(cut);
  ++v.cutout_updates;
}

// Before the view exists nothing is hidden or counted.
void hide(StageView& v) {
  if (!v.exists) return;
  v.visible = false;
  v.shell_space_pan = false;
  set_cutouts(v, stage::view::Cutouts{});
}

}  // namespace
}  // namespace qm::platform_double

extern "C" {

bool qm_stage_place(qm_window window, qm_stage* stage, bool hidden, const qm_stage_region* regions,
                    size_t region_count, bool shell_space_pan, qm_rect bounds, qm_rect catalogue_ghost,
                    qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls) {
  using qm::platform_double::StageView;
  namespace view = qm::stage::view;
  StageView& v = StageView::get();
  // Every call is recorded as asked, before any decision, so refused and hidden placements appear
  // too.
  qm::platform_double::StagePlaceCall call{window, hidden, {}, shell_space_pan, bounds, catalogue_ghost,
                                           layer_controls, image_frame, back_control, mode_controls};
  if (regions != nullptr) call.regions.assign(regions, regions + region_count);
  v.calls.push_back(std::move(call));
  // Hidden placements succeed; with no content view the same hiding answers false.
  if (v.no_content || hidden) {
    qm::platform_double::hide(v);
    qm_stage_release(stage);
    return !v.no_content;
  }
  const qm_rect layout = qm::platform_double::layout(v);
  const auto frame = view::stage_frame(bounds, layout, true);
  if (!frame) {
    qm::platform_double::hide(v);
    qm_stage_release(stage);
    return false;
  }
  bool changed = false;
  // An existing view keeps its first reference; it counts as changed when it was hidden or its
  // frame moved.
  if (v.exists) {
    changed = !v.visible || frame->x != v.frame.x || frame->y != v.frame.y || frame->width != v.frame.width ||
              frame->height != v.frame.height;
    qm_stage_release(stage);
  } else {
    // Failure leaves exists false, so the next placement tries creation again.
    if (v.configure_fails) {
      qm_stage_release(stage);
      return false;
    }
    v.exists = true;
    v.state = stage;
    changed = true;
  }
  v.frame = *frame;
  v.visible = true;
  v.shell_space_pan = shell_space_pan;
  if (changed) ++v.redraws;
  const std::span<const qm_stage_region> listed =
      regions != nullptr ? std::span<const qm_stage_region>(regions, region_count) : std::span<const qm_stage_region>();
  view::Cutouts cut =
      view::cutouts(*frame, layout, true, listed, {catalogue_ghost, layer_controls, image_frame, back_control, mode_controls});
  // A repeat with the same bounds and regions leaves frame and cut-outs equal, so nothing is
  // counted.
  if (!changed && cut == v.cutouts) return true;
  qm::platform_double::set_cutouts(v, std::move(cut));
  return true;
}

bool qm_stage_drop_point(qm_window, double* x, double* y, double px, double py) {
  using qm::platform_double::StageView;
  const StageView& v = StageView::get();
  // Outputs are written only on success.
  if (!v.exists || !v.visible || x == nullptr || y == nullptr) return false;
  // Pans when the last shown placement asked for it or the kept stage prefers it.
  const bool pan = v.shell_space_pan || (v.state != nullptr && qm_stage_prefers_pan(v.state));
  const auto p = qm::stage::view::drop_point(qm::platform_double::layout(v), true, v.frame, v.cutouts, pan, px, py);
  if (!p) return false;
  *x = p->x;
  *y = p->y;
  return true;
}

}  // extern "C"
