#pragma once
// The real application with the Astro test site's development server as its admitted primary, for
// the tests of the drawing stage's lease on the live frame (and of the preview fullscreen, which
// builds on it): the shell page's "frame:*" commands sent through the page bridge, and whether the
// frame's clip is shown.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "astro_site.h"
#include "frame/surface.h"
#include "gtk/internal.h"
#include "gui_fixture.h"

namespace qm::gui_test {

class StageFrameGui : public GuiShell {
 public:
  void SetUp() override {
    GuiShell::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    site_ = AstroSite::start(error);
    ASSERT_TRUE(site_) << error;
    ASSERT_NO_FATAL_FAILURE(start(wiring()));
    if (HasFatalFailure()) return;
    surface_ = app_->state<frame::Surface>();
    ASSERT_TRUE(surface_);
    json::Object project{{"root", "/site"}};
    surface_->observe_state(json::Object{{"project", project}, {"phase", "running"}, {"url", site_->origin() + "/"}});
  }
  void TearDown() override {
    surface_.reset();
    site_.reset();
    GuiShell::TearDown();
  }

  // The set-up the application starts with; a test that steers the service gives its own.
  virtual shell::Wiring wiring() { return {}; }

  // One command from the shell page through the page bridge: {"ok":value} or {"error":sentence}.
  std::string command(const std::string& channel, const std::string& args) {
    return eval(post_script("{command: 'frame_invoke', channel: '" + channel + "', args: " + args + "}"));
  }

  bool clip_visible(const shell::Webview& view) {
    gtk::WebviewEntry* entry = gtk::find_webview(view.id());
    GtkWidget* clip = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(entry->view)));
    return gtk_widget_get_visible(clip) != 0;
  }

  std::unique_ptr<AstroSite> site_;
  std::shared_ptr<frame::Surface> surface_;
};

}  // namespace qm::gui_test
