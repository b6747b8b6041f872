#pragma once
// The double of the platform's half of the drawing stage (qm/stage.h): one canvas view per test,
// placed inside a shell layout that the test sets, every placement recorded as it was asked, and
// drop points answered from the view's visible rectangle. The view keeps the first stage reference
// it is given, as the real view does, and gives later ones back at once. Self-contained, so that
// the fuzz target can link it; forgets everything (and gives the kept reference back) with reset().
#include <optional>
#include <vector>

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
  // The shell layout (origin 0, 0); a shown view must lie wholly inside it, edges touching.
  double layout_width = 1280.0;
  double layout_height = 880.0;
  // The window has no content view: every placement answers false.
  bool no_content = false;

  // --- records ---
  std::vector<StagePlaceCall> calls;
  // The view's state: the reference it keeps (none before the first shown placement).
  qm_stage* state = nullptr;
  bool visible = false;
  qm_rect frame{};  // shell layout coordinates

 private:
  StageView() = default;
};

}  // namespace qm::platform_double
