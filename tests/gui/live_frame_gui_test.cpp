// The live preview frame in real WebKitGTK, against the real Astro development server of the test
// site: the frame shows the site, refuses to leave its origin, never opens a window, denies every
// permission a page asks for, and its page-load hook records the finished page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_frame_fixture.h"

namespace qm::gui_test {
namespace {

using LiveFrameGui = LiveFrameFixture;

TEST_F(LiveFrameGui, ShowsTheSiteAndStaysInsideItsRuntime) {
  const std::string home = site_->origin() + "/";
  const frame::Runtime runtime = admit(home);

  struct Decision {
    std::string url;
    bool allowed;
  };
  std::vector<Decision> decisions;
  std::vector<std::string> permissions;
  std::vector<std::string> windows;
  const std::string label = surface_->next_preview_label();
  auto policy = frame::Surface::live_navigation_policy(surface_, label, runtime);
  auto builder = frame::isolated_frame(label, *url::parse(home), [&, policy](const shell::Navigation& n) {
    const bool allowed = policy(n);
    decisions.push_back({n.url, allowed});
    return allowed;
  });
  auto permission = builder.hooks.permission;
  builder.hooks.permission = [&, permission](std::string_view kind) {
    permissions.emplace_back(kind);
    return permission(kind);
  };
  auto new_window = builder.hooks.new_window;
  builder.hooks.new_window = [&, new_window](std::string_view url) {
    windows.emplace_back(url);
    return new_window(url);
  };
  frame::Live live;
  live.runtime = runtime;
  live.location = *url::parse(home);
  builder.hooks.page_load = frame::Surface::live_page_load(surface_, label, runtime, live.stage_document);
  builder.wanted.bounds = qm_rect{0, 0, 900, 700};
  auto created = app_->create_webview(*window_, builder.wanted, builder.hooks);
  ASSERT_TRUE(created) << created.error();
  const auto view = *created;
  live.webview = view;
  const auto document = live.stage_document;
  surface_->live().with([&](std::optional<frame::Live>& l) { l = std::move(live); });
  EXPECT_FALSE(app_->webview(label) == nullptr);

  const auto committed = [&] {
    return *surface_->live().with([](std::optional<frame::Live>& l) {
      return l && l->committed_site ? l->committed_site->href : std::string();
    });
  };
  ASSERT_TRUE(wait([&] { return committed() == home; })) << site_->log();
  // The finished load went through the frame's document before the commit.
  EXPECT_EQ(*document->with([](frame::StageDocument& d) { return d.finished_url ? d.finished_url->href : ""; }), home);
  EXPECT_GE(*document->with([](frame::StageDocument& d) { return d.generation; }), 1u);
  EXPECT_EQ(surface_->current_preview_url(), home);

  // Another origin is refused, and the page stays where it is.
  const std::string foreign = "http://127.0.0.1:8123/elsewhere";
  run(*view, "location.href = '" + foreign + "'; return true;");
  EXPECT_TRUE(wait([&] {
    for (const auto& d : decisions) {
      if (d.url == foreign) return true;
    }
    return false;
  }));
  for (const auto& d : decisions) EXPECT_EQ(d.allowed, d.url.starts_with(site_->origin() + "/")) << d.url;
  EXPECT_EQ(run(*view, "return location.href;"), "\"" + home + "\"");

  // A new window is never opened.
  EXPECT_EQ(run(*view, "return window.open('" + home + "about') === null;"), "true");

  // Permission requests are denied.
  EXPECT_EQ(run(*view,
                 "return await new Promise(r => navigator.geolocation.getCurrentPosition("
                 "() => r('granted'), e => r('denied ' + e.code)));"),
            "\"denied 1\"");
  EXPECT_FALSE(permissions.empty());
  EXPECT_EQ(run(*view, "return location.href;"), "\"" + home + "\"");
}

}  // namespace
}  // namespace qm::gui_test
