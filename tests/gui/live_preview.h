#pragma once
// The live preview frame over a window of its own, against the real Astro test site served by its
// development server: the ground of the gui tests of what the live frame shows and carries.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "astro_site.h"
#include "frame/surface.h"
#include "gui_fixture.h"

namespace qm::gui_test {

class LivePreviewGui : public GuiShell {
 public:
  void SetUp() override {
    GuiShell::SetUp();
    if (IsSkipped()) return;
    std::string error;
    site_ = AstroSite::start(error);
    ASSERT_TRUE(site_) << error;
  }
  void TearDown() override {
    surface_.reset();
    site_.reset();
    GuiShell::TearDown();
  }

  // The window "desktop" and the surface over it (not shown until `show` is given).
  void open_window(const char* title, double width, double height, double min_width, double min_height,
                   bool show = true) {
    auto window = app_->create_window(shell::WindowSpec{"desktop", title, width, height, min_width, min_height});
    ASSERT_TRUE(window) << window.error();
    window_ = *window;
    if (show) window_->show();
    surface_ = std::make_shared<frame::Surface>(*window_);
  }

  // The test site becomes the admitted primary runtime of the project "/site".
  frame::Runtime admit() {
    json::Object project{{"root", "/site"}};
    surface_->observe_state(json::Object{{"project", project}, {"phase", "running"}, {"url", site_->origin() + "/"}});
    return *surface_->runtime_admission().with([](frame::RuntimeAdmission& a) { return *a.primary(); });
  }

  // A live frame of the primary on the page, built as a placement builds it, once the page has
  // finished loading.
  std::shared_ptr<shell::Webview> open_live(const std::string& page, bool play = false, bool island = false) {
    const frame::Runtime runtime = admitted();
    const std::string label = surface_->next_preview_label();
    auto builder = frame::isolated_frame(label, *url::parse(page),
                                         frame::Surface::live_navigation_policy(surface_, label, runtime));
    frame::Live live;
    live.runtime = runtime;
    live.location = *url::parse(page);
    live.play_mode = play;
    live.generated_island = island;
    builder.hooks.page_load = frame::Surface::live_page_load(surface_, label, runtime, live.stage_document);
    auto created = app_->create_webview(*window_, builder.wanted, builder.hooks);
    EXPECT_TRUE(created) << created.error();
    if (!created) return nullptr;
    const auto document = live.stage_document;
    live.webview = *created;
    surface_->live().with([&](std::optional<frame::Live>& l) { l = std::move(live); });
    EXPECT_TRUE(wait([&] {
      return *document->with([&](frame::StageDocument& d) { return d.finished_url && d.finished_url->href == page; });
    })) << site_->log();
    return *created;
  }

  // Runs the main loop until `done` holds or 60 s have passed, waking every 20 ms to notice the limit.
  static bool wait(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  std::unique_ptr<AstroSite> site_;
  std::shared_ptr<shell::Window> window_;
  std::shared_ptr<frame::Surface> surface_;

 private:
  frame::Runtime admitted() {
    return *surface_->runtime_admission().with([](frame::RuntimeAdmission& a) { return *a.primary(); });
  }
};

}  // namespace qm::gui_test
