#pragma once
// The gui tests that read pages of the real Astro test site with passive readers: GTK as the
// passive reader's tests set it up, and the site's development server for each test.
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "astro_site.h"
#include "passive_fixture.h"

namespace qm::gui_test {

class SiteReaderGui : public PassiveGui {
 protected:
  SiteReaderGui() { serve_ = false; }
  void SetUp() override {
    PassiveGui::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    site_ = AstroSite::start(error);
    ASSERT_TRUE(site_) << error;
  }
  std::string url(std::string_view path) const { return site_->origin() + std::string(path); }

  std::unique_ptr<AstroSite> site_;
};

}  // namespace qm::gui_test
