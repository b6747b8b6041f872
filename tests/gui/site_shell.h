#pragma once
// The application shell in this process with the real Astro test site running beside it and one
// shown window: what the preview tests against the real site start from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "astro_site.h"
#include "gui_fixture.h"

namespace qm::gui_test {

class SiteShell : public GuiShell {
 public:
  explicit SiteShell(std::string title, double width, double height)
      : title_(std::move(title)), width_(width), height_(height) {}

  void SetUp() override {
    GuiShell::SetUp();
    if (IsSkipped()) return;
    std::string error;
    site_ = AstroSite::start(error);
    ASSERT_TRUE(site_) << error;
    window_ = shown_window(title_, width_, height_);
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    site_.reset();
    GuiShell::TearDown();
  }

  std::unique_ptr<AstroSite> site_;
  std::shared_ptr<shell::Window> window_;

 private:
  std::string title_;
  double width_;
  double height_;
};

}  // namespace qm::gui_test
