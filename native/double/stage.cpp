// The drawing stage's platform half in memory.
#include "double/stage.h"

namespace qm::platform_double {

StageView& StageView::get() {
  static StageView view;
  return view;
}

void StageView::reset() {
  qm_stage* kept = state;
  *this = StageView();
  if (kept != nullptr) qm_stage_release(kept);
}

}  // namespace qm::platform_double

extern "C" {

bool qm_stage_place(qm_window window, qm_stage* stage, bool hidden, const qm_stage_region* regions,
                    size_t region_count, bool shell_space_pan, qm_rect bounds, qm_rect catalogue_ghost,
                    qm_rect layer_controls, qm_rect image_frame, qm_rect back_control, qm_rect mode_controls) {
  using qm::platform_double::StageView;
  StageView& v = StageView::get();
  qm::platform_double::StagePlaceCall call{window, hidden, {}, shell_space_pan, bounds, catalogue_ghost,
                                           layer_controls, image_frame, back_control, mode_controls};
  if (regions != nullptr) call.regions.assign(regions, regions + region_count);
  v.calls.push_back(std::move(call));
  const auto give_back = [&] { qm_stage_release(stage); };
  if (v.no_content || hidden) {
    v.visible = false;
    give_back();
    return !v.no_content;
  }
  const bool inside = bounds.width > 0.0 && bounds.height > 0.0 && bounds.x >= 0.0 && bounds.y >= 0.0 &&
                      bounds.x + bounds.width <= v.layout_width && bounds.y + bounds.height <= v.layout_height;
  if (!inside) {
    v.visible = false;
    give_back();
    return false;
  }
  if (v.state == nullptr) {
    v.state = stage;
  } else {
    give_back();
  }
  v.visible = true;
  v.frame = bounds;
  return true;
}

bool qm_stage_drop_point(qm_window, double* x, double* y, double px, double py) {
  using qm::platform_double::StageView;
  const StageView& v = StageView::get();
  if (!v.visible || !(px >= 0.0 && px < v.layout_width && py >= 0.0 && py < v.layout_height)) return false;
  const qm_rect& f = v.frame;
  if (!(px >= f.x && px < f.x + f.width && py >= f.y && py < f.y + f.height)) return false;
  *x = px - f.x;
  *y = py - f.y;
  return true;
}

}  // extern "C"
