#pragma once
// The fixture of the preview gui tests: the real Astro test site served by its development server,
// a shown main window for preview webviews to go into, and the preview surface for that window.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "frame/surface.h"
#include "site_shell.h"

namespace qm::gui_test {

class PreviewGui : public SiteShell {
 public:
  PreviewGui() : SiteShell("Preview", 900, 700) {}
  void SetUp() override {
    SiteShell::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    surface_ = std::make_shared<frame::Surface>(*window_);
  }
  void TearDown() override {
    surface_.reset();
    SiteShell::TearDown();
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

  std::shared_ptr<frame::Surface> surface_;
};

}  // namespace qm::gui_test
