#pragma once
// What the live preview frame's gui tests share: the real Astro test site served by its development
// server, a shown window, a preview surface over it, and the main loop driven until a condition
// holds (never a fixed sleep).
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

class LiveFrameFixture : public GuiShell {
 public:
  void SetUp() override {
    GuiShell::SetUp();
    if (IsSkipped()) return;
    std::string error;
    site_ = AstroSite::start(error);
    ASSERT_TRUE(site_) << error;
    auto window = app_->create_window(shell::WindowSpec{"desktop", "Live frame", 900, 700, 400, 300});
    ASSERT_TRUE(window) << window.error();
    window_ = *window;
    window_->show();
    surface_ = std::make_shared<frame::Surface>(*window_);
  }
  void TearDown() override {
    surface_.reset();
    site_.reset();
    GuiShell::TearDown();
  }

  // Runs the main loop until `done` holds or 60 s have passed, waking every 50 ms to notice the limit.
  static bool wait(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }
  // A script's JSON result, or "error: ..."; "error: no answer" after 60 s.
  std::string run(const shell::Webview& webview, const std::string& body) {
    auto out = std::make_shared<std::optional<std::string>>();
    const bool asked = webview.evaluate(body, [out](std::optional<std::string> json, std::optional<std::string> error) {
      *out = json ? *json : "error: " + error.value_or("");
    });
    if (!asked) return "error: not evaluated";
    if (!wait([&] { return out->has_value(); })) return "error: no answer";
    return **out;
  }
  // The admitted primary runtime after the service reported the site running at `home`.
  frame::Runtime admit(const std::string& home) {
    json::Object project{{"root", "/site"}};
    surface_->observe_state(json::Object{{"project", project}, {"phase", "running"}, {"url", home}});
    return *surface_->runtime_admission().with([](frame::RuntimeAdmission& a) { return *a.primary(); });
  }

  std::unique_ptr<AstroSite> site_;
  std::shared_ptr<shell::Window> window_;
  std::shared_ptr<frame::Surface> surface_;
};

}  // namespace qm::gui_test
