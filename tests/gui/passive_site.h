#pragma once
// The passive reader's gui tests against the real Astro test site, served by its development
// server instead of the loopback fixture server, with the embedded page scripts at hand.
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "astro_site.h"
#include "passive_fixture.h"
#include "shell/assets.h"

namespace qm::gui_test {

// The text of an embedded page script ("/page-scripts/NAME.js").
inline std::string script(std::string_view path) { return std::string(shell::embedded_text(path)); }

class PassiveSiteGui : public PassiveGui {
 protected:
  PassiveSiteGui() { serve_ = false; }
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
