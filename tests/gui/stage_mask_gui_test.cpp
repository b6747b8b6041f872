// The stage mask in the real application on the real Astro test site: the shell page leases the
// live frame on the stage page, masks one object group, and the page itself shows that group's
// drawing frame hidden and the others not; a reload gets the mask back on the new document before
// the frame shows again; the lease's end gives every layer back; a navigation that fails shows the
// frame again and one away hides it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "frame/inspection/bootstrap.h"
#include "frame/inspection/commands.h"
#include "frame/inspection/visibility.h"
#include "frame/surface.h"
#include "opened_live_frame.h"
#include "qm/frame.h"
#include "qm/stage_frame.h"
#include "stage_frame_gui.h"

namespace qm::gui_test {
namespace {

class StageMaskGui : public StageFrameGui {
 public:
  // The live frame's stage document: how many loads started, and the page it last finished.
  std::pair<std::uint64_t, std::string> document() {
    const auto shared = *surface_->live().with([](std::optional<frame::Live>& l) { return l->stage_document; });
    return *shared->with([](frame::StageDocument& d) {
      return std::pair(d.generation, d.finished_url ? d.finished_url->href : std::string());
    });
  }

  // The live frame opened by Play on `page`, placed in the window and loaded; none when it could not be.
  std::shared_ptr<shell::Webview> played(const std::string& page) {
    auto view = open_live_frame(*app_, *app_->window(shell::kMainWindowLabel), surface_, page, true);
    if (!view || !qm_place_frame(view->id(), qm_placement{0, 64, 195, 440, 390, 880, 0.5, 0, 0})) return nullptr;
    eval_until(*view, "return document.readyState", R"("complete")");
    return view;
  }

  // The leased page starts a navigation that fails before it commits; the page stays and shows again.
  void fail_to_leave(const shell::Webview& view) {
    const auto staying = document().first;
    EXPECT_EQ(eval(view, "setTimeout(() => { location.href = '/stage/blob'; }); return 1"), "1");
    ASSERT_TRUE(wait([&] { return document().first > staying; }));
    ASSERT_TRUE(wait([&] { return clip_visible(view); }));
    EXPECT_EQ(eval(view, "return location.pathname"), R"("/stage/")");
  }

  // The computed visibility of a group's drawing frame, as the page's own world reads it.
  std::string layer(const shell::Webview& view, const std::string& group) {
    return eval(view, "const f = document.querySelector('[data-qm-layer-id=\"" + group +
                          "\"]'); return f ? getComputedStyle(f).visibility : 'missing'");
  }
};

constexpr const char* kPose = "{bounds: {x: 0, y: 64, width: 400, height: 500}, camera: {x: 0, y: 0, scale: 1}}";

TEST_F(StageMaskGui, TheMaskHidesItsGroupFollowsAReloadAndGoesWithTheLease) {
  const std::string page = site_->origin() + "/stage/";
  const auto view = played(page);
  ASSERT_TRUE(view);

  EXPECT_EQ(command("frame:stage-begin", "['mask-1', 390]"), R"({"ok":null})");
  EXPECT_EQ(command("frame:stage-place", std::string("['mask-1', ") + kPose + "]"), R"({"ok":null})");
  // The mask goes in (the development server may reload the page meanwhile: then it goes in once
  // that load has finished), and the recorded pose shows the frame.
  EXPECT_EQ(command("frame:stage-objects", "['mask-1', ['objects-a']]"), R"({"ok":true})");
  ASSERT_TRUE(wait([&] { return clip_visible(*view); }));
  EXPECT_EQ(layer(*view, "objects-a"), R"("hidden")");
  EXPECT_EQ(layer(*view, "canvas-a"), R"("visible")");
  EXPECT_EQ(layer(*view, "objects-b"), R"("visible")");

  // A reload: the frame hides with the old document and shows again only with the mask on the new one.
  const auto before = document().first;
  EXPECT_EQ(eval(*view, "window.stageMarker = 1; setTimeout(() => location.reload()); return 1"), "1");
  ASSERT_TRUE(wait([&] { return document().first > before; }));
  ASSERT_TRUE(wait([&] { return clip_visible(*view); }));
  EXPECT_EQ(eval(*view, "return typeof window.stageMarker"), R"("undefined")");
  EXPECT_EQ(layer(*view, "objects-a"), R"("hidden")");
  EXPECT_EQ(layer(*view, "objects-b"), R"("visible")");

  // The lease ends: the page retires the mask, every layer shows, the frame hides.
  EXPECT_EQ(command("frame:stage-end", "['mask-1']"), R"({"ok":true})");
  EXPECT_EQ(layer(*view, "objects-a"), R"("visible")");
  EXPECT_EQ(layer(*view, "canvas-a"), R"("visible")");
  EXPECT_FALSE(clip_visible(*view));

  // Under a new lease the frame's own navigation away hides it, and nothing shows it again.
  EXPECT_EQ(command("frame:stage-begin", "['mask-2', 390]"), R"({"ok":null})");
  EXPECT_EQ(command("frame:stage-place", std::string("['mask-2', ") + kPose + "]"), R"({"ok":null})");
  EXPECT_EQ(command("frame:stage-objects", "['mask-2', ['canvas-a']]"), R"({"ok":true})");
  ASSERT_TRUE(wait([&] { return clip_visible(*view); }));
  EXPECT_EQ(layer(*view, "canvas-a"), R"("hidden")");
  EXPECT_EQ(layer(*view, "objects-a"), R"("visible")");
  // A navigation that fails before it commits: the leased page stays and shows again, masked.
  ASSERT_NO_FATAL_FAILURE(fail_to_leave(*view));
  EXPECT_EQ(layer(*view, "canvas-a"), R"("hidden")");
  const std::string away = site_->origin() + "/about/";
  EXPECT_EQ(eval(*view, "setTimeout(() => { location.href = '/about/'; }); return 1"), "1");
  ASSERT_TRUE(wait([&] { return document().second == away; }));
  EXPECT_FALSE(clip_visible(*view));
  // The mask's page is gone: its retirement finds another page and answers null.
  EXPECT_EQ(command("frame:stage-end", "['mask-2']"), R"({"ok":null})");
  EXPECT_FALSE(clip_visible(*view));
}

TEST_F(StageMaskGui, AFrameThatCannotBeFencedIsRefusedAndNeverMaskedUnfenced) {
  const std::string page = site_->origin() + "/stage/";
  const auto view = played(page);
  ASSERT_TRUE(view);

  // The webview already fences its navigations for another holder, and a webview has one fence.
  int released = 0;
  ASSERT_TRUE(qm_stage_navigation_arm(view->id(), "another-holder", page.c_str(), &released, [](void*) {},
                                      [](void* count) { ++*static_cast<int*>(count); }));
  EXPECT_EQ(command("frame:stage-begin", "['fence-1', 390]"), R"({"ok":null})");
  EXPECT_EQ(command("frame:stage-place", std::string("['fence-1', ") + kPose + "]"), R"({"ok":null})");
  EXPECT_EQ(command("frame:stage-objects", "['fence-1', ['objects-a']]"),
            R"({"error":")" + std::string(frame::inspection::visibility::kCannotFence) + "\"}");
  EXPECT_EQ(layer(*view, "objects-a"), R"("visible")");

  // Once the other fence has gone, asking again arms the lease's own fence before the mask goes in,
  // so that a navigation that fails keeps the leased page and shows it again, masked.
  qm_stage_navigation_disarm(view->id(), "another-holder");
  EXPECT_EQ(released, 1);
  EXPECT_EQ(command("frame:stage-objects", "['fence-1', ['objects-a']]"), R"({"ok":true})");
  ASSERT_TRUE(wait([&] { return clip_visible(*view); }));
  EXPECT_EQ(layer(*view, "objects-a"), R"("hidden")");
  EXPECT_TRUE(qm_stage_navigation_matches(view->id(), "fence-1", page.c_str()));
  ASSERT_NO_FATAL_FAILURE(fail_to_leave(*view));
  EXPECT_EQ(layer(*view, "objects-a"), R"("hidden")");
  EXPECT_EQ(command("frame:stage-end", "['fence-1']"), R"({"ok":true})");
}

TEST_F(StageMaskGui, APencilPlanIsAttestedOnItsDraftPageAndGoesStaleWithAReload) {
  // The test site is the draft runtime here; the primary is a server that is not asked.
  surface_->observe_state(json::Object{{"project", json::Object{{"root", "/site"}}}, {"phase", "running"},
                                       {"url", "http://127.0.0.1:9/"}});
  ASSERT_TRUE(surface_->register_draft("/site", site_->origin()));
  const auto draft = *surface_->runtime_admission().with([](frame::RuntimeAdmission& a) { return *a.draft(); });
  const std::string page = site_->origin() + "/stage/pencil/";
  const auto view = open_live_frame(*app_, *app_->window(shell::kMainWindowLabel), surface_, page, true, false, false, draft);
  ASSERT_TRUE(view);
  ASSERT_TRUE(qm_place_frame(view->id(), qm_placement{0, 64, 195, 440, 390, 880, 0.5, 0, 0}));

  const std::string lease = "0f0e0d0c-0b0a-4908-8706-050403020100";
  const std::string group = "stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
  EXPECT_EQ(command("frame:stage-begin", "['" + lease + "', 390]"), R"({"ok":null})");
  const json::Value plan = json::Array{json::String(lease), "session-1", "r1", json::String(group), "section"};
  ASSERT_TRUE(surface_->register_stage_bootstrap("/site", page, plan));
  EXPECT_EQ(surface_->register_stage_bootstrap("/site", page, plan).error(), frame::inspection::bootstrap::kReopenPencil);

  // The page may still be loading, or reloaded by the development server: then the inspect
  // answers null and is sent again.
  std::string inspected;
  ASSERT_TRUE(wait([&] {
    inspected = command("frame:stage-inspect", "['" + lease + "']");
    return inspected != R"({"ok":null})";
  }));
  const auto reply = json::read(inspected);
  ASSERT_TRUE(reply && reply->as_object().contains("ok")) << inspected;
  const json::Value& ok = reply->at("ok");
  EXPECT_FALSE(ok.as_object().contains("measuredBootstrap")) << inspected;
  EXPECT_EQ(json::write(ok.at("bootstrap"), json::KeyOrder::Sorted),
            json::write(json::Object{{"id", lease}, {"sessionId", "session-1"}, {"revision", "r1"}, {"groupId", group},
                                     {"tag", "section"}, {"url", page}},
                        json::KeyOrder::Sorted));
  EXPECT_NE(inspected.find(R"("groupIds":["objects-n"])"), std::string::npos) << inspected;
  const auto pinned = *surface_->lease().with([](std::optional<frame::inspection::Lease>& l) { return l->bootstrap->generation; });
  ASSERT_TRUE(pinned);
  EXPECT_EQ(document().first, *pinned);

  // A reload of the same page: the binding no longer belongs to the shown document.
  EXPECT_EQ(eval(*view, "setTimeout(() => location.reload()); return 1"), "1");
  ASSERT_TRUE(wait([&] { return document().first > *pinned && document().second == page; }));
  EXPECT_EQ(command("frame:stage-inspect", "['" + lease + "']"),
            R"({"error":")" + std::string(frame::inspection::bootstrap::kReopenPencil) + "\"}");
  EXPECT_EQ(command("frame:stage-end", "['" + lease + "']"), R"({"ok":true})");
}

}  // namespace
}  // namespace qm::gui_test
