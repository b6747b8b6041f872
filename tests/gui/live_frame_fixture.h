#pragma once
// What the live preview frame's gui tests share: the preview fixture (the real Astro test site, a
// shown window and a preview surface over it) and the site admitted as the primary runtime.
#include <string>

#include "frame/surface.h"
#include "preview_gui.h"

namespace qm::gui_test {

class LiveFrameFixture : public PreviewGui {
 public:
  // The admitted primary runtime after the service reported the site running at `home`.
  frame::Runtime admit(const std::string& home) {
    json::Object project{{"root", "/site"}};
    surface_->observe_state(json::Object{{"project", project}, {"phase", "running"}, {"url", home}});
    return *surface_->runtime_admission().with([](frame::RuntimeAdmission& a) { return *a.primary(); });
  }
};

}  // namespace qm::gui_test
