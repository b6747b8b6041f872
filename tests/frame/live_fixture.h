#pragma once
// A configured application with its preview surface, and one live frame built as a placement would
// build it, shown in the double's frame layer: the ground of the tests of what the live frame
// carries (the diagnostic card, island parameters) and of Play.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "admission_state.h"
#include "double/frame.h"
#include "frame/surface.h"
#include "qm/frame.h"
#include "shell/main_window.h"
#include "surface_fixture.h"

namespace qm::frame::testing_support {

class LiveFrameTest : public SurfaceShellTest {
 protected:
  void SetUp() override {
    SurfaceShellTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = app_->window(shell::kMainWindowLabel)->id();
    platform_double::Frames::get().layouts[window_] = qm_rect{0, 0, 1000, 800};
  }

  // The admitted primary of "/site" at the origin.
  Runtime admit(std::string_view origin = "http://127.0.0.1:4321") {
    surface_->observe_state(running("/site", std::string(origin) + "/"));
    platform().run_posted();
    return *surface_->runtime_admission().with([](RuntimeAdmission& a) { return *a.primary(); });
  }

  // A live frame for the runtime on the page, placed visibly over the whole layout.
  std::shared_ptr<shell::Webview> open_live(const Runtime& runtime, std::string_view at, bool play = false,
                                            bool island = false) {
    const std::string label = surface_->next_preview_label();
    auto builder = isolated_frame(label, page(at), Surface::live_navigation_policy(surface_, label, runtime));
    Live live;
    live.runtime = runtime;
    live.location = page(at);
    live.play_mode = play;
    live.generated_island = island;
    builder.hooks.page_load = Surface::live_page_load(surface_, label, runtime, live.stage_document);
    auto created = app_->create_webview(*app_->window(shell::kMainWindowLabel), builder.wanted, builder.hooks);
    EXPECT_TRUE(created);
    if (!created) return nullptr;
    live.webview = *created;
    EXPECT_TRUE(qm_place_frame((*created)->id(), qm_placement{0, 0, 1000, 800, 1000, 800, 1, 0, 0}));
    surface_->live().with([&](std::optional<Live>& l) { l = std::move(live); });
    return *created;
  }

  qm_window window_ = 0;
};

}  // namespace qm::frame::testing_support
