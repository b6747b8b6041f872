// The drawing stage's view in this build: there is no canvas view yet, so no placement shows one.
// Every placement gives its stage reference back at once and answers false, which the stage
// reports as unavailable; no point is ever on the stage.
#include "qm/stage.h"

extern "C" {

bool qm_stage_place(qm_window, qm_stage* stage, bool, const qm_stage_region*, size_t, bool, qm_rect, qm_rect,
                    qm_rect, qm_rect, qm_rect, qm_rect) {
  qm_stage_release(stage);
  return false;
}

bool qm_stage_drop_point(qm_window, double*, double*, double, double) { return false; }

}  // extern "C"
