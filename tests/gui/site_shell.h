#pragma once
// The application shell in this process with the real Astro test site running beside it and one
// shown window: what the preview tests against the real site start from.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "astro_site.h"
#include "frame/surface.h"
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

  // The configuration a preview of the page is created with, which keeps the development toolbar
  // out of it as in the application; none when it could not be made.
  std::optional<frame::annotation_policy::Configuration> preview_configuration(const std::string& page) {
    std::optional<std::optional<frame::annotation_policy::Configuration>> answer;
    frame::annotation_policy::prepare(page, [&](std::optional<frame::annotation_policy::Configuration> c) {
      answer = std::move(c);
    });
    EXPECT_TRUE(wait([&] { return answer.has_value(); }));
    return answer ? std::move(*answer) : std::nullopt;
  }

  // A preview webview ("preview", every navigation allowed, with the configuration when given) on
  // the page in the window, out of sight, that counts its load starts and finishes (and failures,
  // when asked to); once its first load has finished.
  std::shared_ptr<shell::Webview> open_preview(const std::string& page, int& started, int& finished,
                                               const frame::annotation_policy::Configuration* configuration = nullptr,
                                               int* failed = nullptr) {
    auto builder = frame::isolated_frame("preview", *url::parse(page), [](const shell::Navigation&) { return true; });
    builder.wanted.configuration = configuration != nullptr ? configuration->get() : nullptr;
    builder.hooks.page_load = [&started, &finished, failed](shell::LoadEvent event, std::string_view) {
      if (event == shell::LoadEvent::Failed) {
        if (failed != nullptr) ++*failed;
        return;
      }
      ++(event == shell::LoadEvent::Finished ? finished : started);
    };
    builder.wanted.bounds = qm_rect{0, 0, 1, 1};
    auto created = app_->create_webview(*window_, builder.wanted, builder.hooks);
    EXPECT_TRUE(created) << created.error();
    if (!created) return nullptr;
    EXPECT_TRUE(wait([&] { return finished >= 1; })) << site_->log();
    return *created;
  }

  std::unique_ptr<AstroSite> site_;
  std::shared_ptr<shell::Window> window_;

 private:
  std::string title_;
  double width_;
  double height_;
};

}  // namespace qm::gui_test
