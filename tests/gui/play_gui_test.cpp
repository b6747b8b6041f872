// Play in real WebKitGTK against the real Astro test site: a saved route opens in the live frame
// (created with the content rule, placed out of sight), a generated island page plays in the same
// frame over the workspace, and closing the composition with restore hides the frame and brings it back, while
// hidden, to the site page it had committed. A page of a development server that has stopped
// answers its failure, and neither the failed load nor WebKit's error page for it counts as a page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "gtk/internal.h"
#include "live_frame_fixture.h"

namespace qm::gui_test {
namespace {

class PlayGui : public LiveFrameFixture {
 public:
  void SetUp() override {
    LiveFrameFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admit(site_->origin() + "/");
  }

  // The answer of a Play road: "ok" or its sentence; "no answer" after 60 s.
  std::string answered(const std::function<void(std::function<void(Result<void>)>)>& start) {
    auto out = std::make_shared<std::optional<std::string>>();
    start([out](Result<void> r) { *out = r ? "ok" : r.error(); });
    if (!wait([&] { return out->has_value(); })) return "no answer";
    return **out;
  }

  std::shared_ptr<shell::Webview> live_view() {
    return *surface_->live().with([](std::optional<frame::Live>& l) { return l ? l->webview : nullptr; });
  }
  // Whether the frame's webview is on screen (its clip and every ancestor shown).
  bool shown(const shell::Webview& view) {
    return gtk_widget_is_visible(GTK_WIDGET(gtk::find_webview(view.id())->view));
  }
  // Waits until the webview has stopped loading with the page's address shown (WebKit's error page
  // for a page it could not reach shows that page's address).
  bool settled_on(const shell::Webview& view, const std::string& page) {
    WebKitWebView* web = gtk::find_webview(view.id())->view;
    return wait([&] {
      const char* uri = webkit_web_view_get_uri(web);
      return !webkit_web_view_is_loading(web) && uri != nullptr && page == uri;
    });
  }
  // What the live frame records: the committed site page and the page its document finished.
  std::pair<std::string, std::string> recorded() {
    return *surface_->live().with([](std::optional<frame::Live>& l) {
      const auto finished = *l->stage_document->with([](frame::StageDocument& d) { return d.finished_url; });
      return std::pair(l->committed_site ? l->committed_site->href : "<none>",
                       finished ? finished->href : std::string("<none>"));
    });
  }
};

TEST_F(PlayGui, ARouteOpensAndTheClosedCompositionReturnsToTheCommittedSitePage) {
  const std::string about = site_->origin() + "/about/";
  EXPECT_EQ(answered([&](auto reply) { surface_->open_site_route("/site", about, std::move(reply)); }), "ok")
      << site_->log();
  const auto view = live_view();
  ASSERT_TRUE(view);
  EXPECT_FALSE(shown(*view));  // a route opening is placed out of sight, for the shell to place
  EXPECT_EQ(eval(*view, "return location.href"), "\"" + about + "\"");

  const std::string island = site_->origin() + "/_quillmere/island?token=0123abcd-abcd-4ef0-9a8b-0123456789ab";
  EXPECT_EQ(answered([&](auto reply) { surface_->play(island, false, std::move(reply)); }), "ok");
  EXPECT_EQ(live_view(), view);  // the same frame plays the island, over the workspace
  EXPECT_TRUE(shown(*view));
  EXPECT_EQ(eval(*view, "return location.href"), "\"" + island + "\"");

  EXPECT_EQ(answered([&](auto reply) { surface_->close_composition_play(site_->origin() + "/", true, std::move(reply)); }),
            "ok");
  EXPECT_FALSE(shown(*view));
  EXPECT_EQ(eval(*view, "return location.href"), "\"" + about + "\"");
  EXPECT_FALSE(*surface_->live().with([](std::optional<frame::Live>& l) { return l->play_mode || l->generated_island; }));
}

TEST_F(PlayGui, APageOfAStoppedServerAnswersItsFailureAndRecordsNothing) {
  const std::string home = site_->origin() + "/";
  const std::string about = site_->origin() + "/about/";
  EXPECT_EQ(answered([&](auto reply) { surface_->open_site_route("/site", home, std::move(reply)); }), "ok")
      << site_->log();
  const auto shown_home = live_view();
  ASSERT_TRUE(shown_home);
  site_->stop();  // nothing listens on its port any more

  // The frame showing the home page is told to load a page that cannot be reached.
  const std::string failed(frame::navigation::kLoadFailed);
  EXPECT_EQ(answered([&](auto reply) { surface_->play(about, false, std::move(reply)); }), failed);
  EXPECT_EQ(live_view(), shown_home);
  ASSERT_TRUE(settled_on(*shown_home, about));  // WebKit's error page for it is up
  EXPECT_EQ(recorded(), std::pair(home, std::string("<none>")));

  // A route opening builds a new frame on the page: its first load fails the same way.
  EXPECT_EQ(answered([&](auto reply) { surface_->open_site_route("/site", about, std::move(reply)); }), failed);
  const auto fresh = live_view();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, shown_home);
  ASSERT_TRUE(settled_on(*fresh, about));
  EXPECT_EQ(recorded(), std::pair(std::string("<none>"), std::string("<none>")));
}

}  // namespace
}  // namespace qm::gui_test
