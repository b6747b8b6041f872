#pragma once
// The double of the platform's half of the drawing stage (qm/stage.h): one canvas view per test,
// placed inside a shell layout that the test sets (origin 0, 0, content y downwards, so content
// view coordinates equal layout coordinates), deciding with the same geometry as the real view,
// every placement recorded as it was asked and every cut-out update counted. The view keeps the
// first stage reference it is given, as the real view does, and gives later ones back at once.
// Self-contained (beside the shared geometry), so that the fuzz target can link it; forgets
// everything (and gives the kept reference back) with reset().
#include <vector>

#include "common/stage_cutouts.h"
#include "qm/stage.h"

namespace qm::platform_double {

struct StagePlaceCall {
  qm_window window = 0;
  bool hidden = false;
  std::vector<qm_stage_region> regions;
  bool shell_space_pan = false;
  qm_rect bounds{};
  qm_rect catalogue_ghost{}, layer_controls{}, image_frame{}, back_control{}, mode_controls{};
};

class StageView {
 public:
  static StageView& get();
  void reset();

  // --- what the platform answers ---
  double layout_width = 1280.0;
  double layout_height = 880.0;
  // The window has no content view: every placement answers false.
  bool no_content = false;
  // The canvas cannot set up its drawing: creating the view fails.
  bool configure_fails = false;

  // --- records ---
  std::vector<StagePlaceCall> calls;
  bool exists = false;  // created by a shown placement; never removed
  // The view's state: the reference it keeps (none before the view exists).
  qm_stage* state = nullptr;
  bool visible = false;
  bool shell_space_pan = false;
  qm_rect frame{};  // content view coordinates
  stage::view::Cutouts cutouts;
  unsigned cutout_updates = 0;  // masks rebuilt (the canvas's and every frame's)
  unsigned redraws = 0;         // a draw asked although nothing in the scene changed

 private:
  StageView() = default;
};

}  // namespace qm::platform_double
