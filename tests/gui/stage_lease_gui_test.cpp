// The whole road of the stage frame lease in the real application: the shell page sends the
// "frame:stage-*" commands through the page bridge, the leased live frame shows the stage page of
// the real Astro test site in Play, the probe measures it at both widths, and every command is
// answered once, also when the frame goes away while the probe runs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "astro_site.h"
#include "frame/inspection/commands.h"
#include "frame/inspection/pose.h"
#include "frame/selection/issue.h"
#include "frame/surface.h"
#include "gtk/internal.h"
#include "gui_fixture.h"
#include "opened_live_frame.h"
#include "qm/frame.h"
#include "qm/stage_frame.h"
#include "qm/webview.h"
#include "selection_harness.h"
#include "stage_frame_gui.h"

namespace qm::gui_test {
namespace {

class StageLeaseGui : public StageFrameGui {
 public:
  // Shows the leased page `css_width` CSS pixels wide at half scale under the header.
  void show(const shell::Webview& view, int css_width) {
    ASSERT_TRUE(qm_place_frame(view.id(), qm_placement{0, 64, css_width / 2.0, 440, static_cast<double>(css_width),
                                                       880, 0.5, 0, 0}));
    ASSERT_TRUE(wait([&] { return eval(view, "return innerWidth") == std::to_string(css_width); }));
  }

  static std::string refused(std::string_view sentence) { return R"({"error":")" + std::string(sentence) + "\"}"; }

  // How many loads the live frame has started.
  std::uint64_t generation() {
    const auto document = *surface_->live().with([](std::optional<frame::Live>& l) { return l->stage_document; });
    return *document->with([](frame::StageDocument& d) { return d.generation; });
  }
};

TEST_F(StageLeaseGui, TheShellPageLeasesMeasuresAndReturnsTheLiveFrame) {
  const std::string page = site_->origin() + "/stage/";
  const auto view = open_live_frame(*app_, *app_->window(shell::kMainWindowLabel), surface_, page, true);
  ASSERT_TRUE(view);
  for (const int css_width : {390, 1200}) {
    show(*view, css_width);
    // The stage page's document height at this width, as the page itself reads it.
    const std::string height = eval(*view, "return document.documentElement.scrollHeight");
    EXPECT_EQ(command("frame:stage-begin", "['road-1', " + std::to_string(css_width) + "]"), R"({"ok":null})");
    EXPECT_EQ(command("frame:stage-begin", "['road-2', 390]"), refused(frame::inspection::kInUse));
    EXPECT_EQ(command("frame:stage-begin", "['road-1', 390.5]"), refused(frame::inspection::kChooseWidth));
    EXPECT_EQ(command("frame:stage-place", "['road-2', null]"), refused(frame::inspection::kChanged));

    // A pose is taken and recorded; one that leaves the stage is refused.
    EXPECT_EQ(command("frame:stage-place", "['road-1', {bounds: {x: 0, y: 64, width: 400, height: 500}, "
                                           "camera: {x: 0, y: 0, scale: 1}}]"),
              R"({"ok":null})");
    EXPECT_EQ(command("frame:stage-place", "['road-1', [[0, 63, 400, 500], [0, 0, 1]]]"),
              refused(frame::inspection::kStayInside));
    EXPECT_TRUE(clip_visible(*view));

    // The probe measures the page at the frame's width. (The development server reloads the page
    // once it has optimised its dependencies; a page that is loading is measured as null, and the
    // command is sent again once the reload has finished.)
    std::string inspected;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint64_t before = generation();
      eval_until(*view, "return document.readyState", R"("complete")");
      inspected = command("frame:stage-inspect", "['road-1']");
      if (inspected != R"({"ok":null})" || generation() == before) break;
    }
    EXPECT_NE(inspected.find(R"("width":)" + std::to_string(css_width)), std::string::npos) << inspected;
    EXPECT_NE(inspected.find(R"("documentHeight":)" + height), std::string::npos) << inspected;
    EXPECT_NE(inspected.find(R"("groupIds":["objects-a","canvas-a"])"), std::string::npos) << inspected;
    EXPECT_EQ(*surface_->lease().with([](std::optional<frame::inspection::Lease>& l) { return l->document_height; }),
              std::stod(height));

    // No pose hides the frame; ending the lease gives the page back its layers and scroll.
    EXPECT_EQ(command("frame:stage-place", "['road-1', null]"), R"({"ok":null})");
    EXPECT_TRUE(wait([&] { return !clip_visible(*view); }));
    EXPECT_EQ(command("frame:stage-end", "['road-1']"), R"({"ok":true})");
    EXPECT_EQ(command("frame:stage-end", "['road-1']"), R"({"ok":null})");
    EXPECT_EQ(command("frame:stage-inspect", "['road-1']"), refused(frame::inspection::kChanged));
  }

  // No lease opens while preview fullscreen exists, in any phase.
  surface_->fullscreen().state().with([](frame::fullscreen::State& s) {
    s.active = frame::fullscreen::Lease{};
    s.active->phase = frame::fullscreen::Phase::Closing;
  });
  EXPECT_EQ(command("frame:stage-begin", "['road-3', 390]"), refused(frame::inspection::kCloseFullscreen));
  surface_->fullscreen().state().with([](frame::fullscreen::State& s) { s.active.reset(); });

  // A frame that goes while its probe runs: the page still gets exactly one answer.
  EXPECT_EQ(command("frame:stage-begin", "['road-3', 390]"), R"({"ok":null})");
  eval("window.answers = []; const send = (body) => window.webkit.messageHandlers.quillmereHost.postMessage(body)"
       ".then((v) => window.answers.push({ok: v}), (e) => window.answers.push({error: e.message})); "
       "send({command: 'frame_invoke', channel: 'frame:stage-inspect', args: ['road-3']}); return 1");
  qm_webview_destroy(view->id());
  EXPECT_TRUE(wait([&] { return eval("return window.answers.length") == "1"; }));
  const std::string answer = eval("return window.answers[0]");
  EXPECT_TRUE(answer == refused(QM_FRAME_UNREADABLE) || answer.starts_with(R"({"ok":{)")) << answer;
}

// The shell page that held a lease is reloaded (as the recovery view does after a renderer
// failure): the new page cannot know the old lease's id, so the lease ends with the old page, and
// the new page can lease the frame and pick in it again.
TEST_F(StageLeaseGui, AShellPageReloadEndsTheLeaseOfThePageBefore) {
  const std::string page = site_->origin() + "/stage/";
  const auto view = open_live_frame(*app_, *app_->window(shell::kMainWindowLabel), surface_, page, true);
  ASSERT_TRUE(view);
  show(*view, 1200);
  ASSERT_EQ(command("frame:stage-begin", "['before-reload', 1200]"), R"({"ok":null})");
  ASSERT_EQ(command("frame:stage-place", "['before-reload', [[0, 64, 400, 500], [0, 0, 1]]]"), R"({"ok":null})");
  constexpr const char* kPicker = "00112233445566778899aabbccddeeff";
  const auto selection = [&](const std::string& operation) {
    auto out = std::make_shared<std::optional<std::string>>();
    surface_->preview_selection(operation, "/site", kPicker,
                                [out](Result<json::Value> r) { *out = r ? json::write(*r) : "! " + r.error(); });
    return out;
  };
  const auto answer = [&](const std::shared_ptr<std::optional<std::string>>& out) {
    return wait([&] { return out->has_value(); }) ? **out : std::string("no answer");
  };
  // While the lease is held no element can be picked in the frame.
  EXPECT_EQ(answer(selection("arm")), "! " + std::string(frame::selection::kOpenPreview));

  eval("window.qmBeforeReload = true; return null");
  webkit_web_view_reload(gtk::find_webview(app_->webview(shell::kShellWebviewLabel)->id())->view);
  ASSERT_TRUE(wait([&] { return eval("return window.qmBeforeReload === undefined && !!window.webkit") == "true"; }));
  EXPECT_FALSE(*surface_->lease().with([](std::optional<frame::inspection::Lease>& l) { return l.has_value(); }));

  // A pick in the frame, shown at full scale, by a click on the card.
  ASSERT_TRUE(qm_place_frame(view->id(), qm_placement{0, 64, 600, 440, 600, 440, 1, 0, 0}));
  ASSERT_TRUE(wait([&] { return eval(*view, "return innerWidth") == "600"; }));
  ASSERT_EQ(answer(selection("arm")), "true");
  const auto waiting = selection("wait");
  const auto centre = json::read(eval(*view, "const r = document.querySelector('#island-a').getBoundingClientRect(); "
                                             "return [r.x + r.width / 2, r.y + r.height / 2];"));
  ASSERT_TRUE(centre && centre->is_array());
  guint32 time = 1000;
  selection_test::click_at(gtk::find_webview(view->id())->view,
                           {centre->as_array()[0].to_number<double>(), centre->as_array()[1].to_number<double>()}, time);
  EXPECT_NE(answer(waiting).find(R"("tagName":)"), std::string::npos);
  EXPECT_EQ(answer(selection("cancel")), "null");

  // The new page leases the frame under an id of its own.
  EXPECT_EQ(command("frame:stage-begin", "['after-reload', 390]"), R"({"ok":null})");
  EXPECT_TRUE(command("frame:stage-end", "['after-reload']").starts_with(R"({"ok":)"));
}

}  // namespace
}  // namespace qm::gui_test
