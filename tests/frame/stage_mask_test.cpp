// The stage mask on the leased live frame against the platform double: its installation through the
// probe, the mask lease numbers, the pose replayed once the mask is in place, the placement stamps
// that keep late answers from moving the frame, reinstallation after a reload, the navigation fence,
// and the mask's retirement when the lease ends.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "double/frame.h"
#include "double/page_scripts.h"
#include "frame/inspection/commands.h"
#include "qm/stage_frame.h"
#include "qm/webview.h"
#include "hand_fixture.h"
#include "stage_lease_fixture.h"

namespace qm::frame {
namespace {

using platform_double::Frames;
using platform_double::PageScripts;
using testing_support::parse_json;

constexpr std::string_view kHome = "http://127.0.0.1:4321/";
constexpr std::string_view kAway = "http://127.0.0.1:4321/about/";
constexpr const char* kDocument = R"("0f0e0d0c-0b0a-4908-8706-050403020100")";
// A pose that shows the page's top 390 x 400 CSS pixels at (0, 64), and where it puts the frame.
constexpr const char* kPose = R"(["s1",[[0,64,500,400],[0,0,1]]])";
constexpr qm_placement kPlaced{0, 64, 390, 400, 390, 880, 1, 0, 0};
constexpr const char* kOtherPose = R"(["s1",[[10,64,500,400],[0,0,1]]])";
constexpr qm_placement kOtherPlaced{10, 64, 390, 400, 390, 880, 1, 0, 0};

bool same(const qm_placement& a, const qm_placement& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.viewport_width == b.viewport_width &&
         a.viewport_height == b.viewport_height && a.scale == b.scale && a.offset_x == b.offset_x &&
         a.offset_y == b.offset_y;
}

class StageMaskTest : public testing_support::StageLeaseTest {
 protected:
  void SetUp() override {
    StageLeaseTest::SetUp();
    if (HasFatalFailure()) return;
    view_ = play_frame();
    ASSERT_TRUE(view_);
    platform().load(view_->id(), QM_LOAD_FINISHED, kHome);
    ASSERT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  }

  PageScripts& scripts() { return PageScripts::get(); }
  // A page-load event of the frame, and the main thread's reactions to it.
  void load(int event, std::string_view url) {
    platform().load(view_->id(), event, url);
    platform().run_posted();
  }
  std::size_t runs() { return scripts().runs.size(); }
  std::string operation(std::size_t i) { return scripts().runs.at(i).argument("operation"); }
  json::Value input(std::size_t i) { return parse_json(scripts().runs.at(i).argument("input")); }
  // Ends the i-th probe run and lets the main thread react.
  void answer(std::size_t i, const char* json) {
    scripts().answer(i, json);
    platform().run_posted();
  }
  const platform_double::FrameRecord& frame() { return *Frames::get().frame(view_->id()); }
  bool shows(const qm_placement& at) { return frame().visible && same(frame().placement, at); }
  std::optional<std::uint64_t> mask_generation() { return lease()->visibility.mask->generation; }

  // "frame:stage-objects" with the groups, its probe steps answered; the command's answers and the
  // mask lease it sent.
  struct Installed {
    std::vector<std::string> answers;
    std::uint64_t lease = 0;
  };
  Installed install(const char* groups = R"(["objects-a"])", const char* height = "2000") {
    const auto answers = send("frame:stage-objects", std::string(R"(["s1",)") + groups + "]");
    return finish_install(answers, height);
  }
  Installed finish_install(const testing_support::StageLeaseTest::Answers& answers, const char* height = "2000") {
    const std::size_t asked = runs() - 1;
    EXPECT_EQ(operation(asked), "mask-document");
    EXPECT_EQ(scripts().runs[asked].argument("expected"), kHome);
    answer(asked, kDocument);
    EXPECT_EQ(runs(), asked + 2);
    EXPECT_EQ(operation(asked + 1), "owned-mask");
    const json::Value sent = input(asked + 1);
    EXPECT_EQ(json::write(sent.at("document")), kDocument);
    const std::uint64_t lease = std::stoull(std::string(sent.at("lease").as_string()));
    answer(asked + 1, height);
    return {*answers, lease};
  }

  std::shared_ptr<shell::Webview> view_;
};

TEST_F(StageMaskTest, TheMaskIsInstalledOnTheShownDocumentAndAnOwnerKeepsItsLeaseNumber) {
  const auto answers = send("frame:stage-objects", R"(["s1",["objects-a"]])");
  EXPECT_TRUE(answers->empty());
  // The first owner fences the frame's navigations and hides the frame until the mask is in.
  EXPECT_TRUE(scripts().fences.contains(view_->id()));
  EXPECT_FALSE(frame().visible);
  EXPECT_EQ(input(0), json::Value(nullptr));
  const auto first = finish_install(answers);
  EXPECT_EQ(first.answers, std::vector<std::string>{"true"});
  EXPECT_EQ(json::write(input(1).at("groups")), R"(["objects-a"])");
  EXPECT_EQ(lease()->document_height, 2000.0);
  EXPECT_TRUE(mask_generation());

  // The same owner again: the same number, a new group list, the frame hidden meanwhile.
  ASSERT_TRUE(qm_place_frame(view_->id(), kPlaced));
  const auto again = install(R"(["objects-a","canvas-a"])", "880");
  EXPECT_EQ(again.answers, std::vector<std::string>{"true"});
  EXPECT_EQ(again.lease, first.lease);
  EXPECT_EQ(json::write(input(3).at("groups")), R"(["objects-a","canvas-a"])");
  EXPECT_FALSE(frame().visible);
  EXPECT_EQ(lease()->document_height, 880.0);

  // The lease ends: the page retires that number, the fence goes, the frame hides.
  ASSERT_TRUE(qm_place_frame(view_->id(), kPlaced));
  const auto ended = send("frame:stage-end", R"(["s1"])");
  EXPECT_FALSE(scripts().fences.contains(view_->id()));
  EXPECT_FALSE(frame().visible);
  EXPECT_EQ(operation(4), "retire-mask");
  EXPECT_EQ(json::write(input(4)), R"({"lease":")" + std::to_string(first.lease) + "\"}");
  answer(4, "true");
  EXPECT_EQ(*ended, std::vector<std::string>{"true"});

  // A new owner never takes a number used before.
  ASSERT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  EXPECT_EQ(install().lease, first.lease + 1);
}

TEST_F(StageMaskTest, AnAnswerOfTheWrongShapeRefusesTheInstallationOnce) {
  const std::string changed(inspection::kChanged);
  struct Case {
    const char* document;  // the "mask-document" answer (nullptr: a failed run)
    const char* height;    // the "owned-mask" answer, when asked
    std::string expected;
  };
  const Case cases[] = {
      {"null", nullptr, changed},
      {"42", nullptr, changed},
      {R"("0f0e0d0c")", nullptr, changed},
      {nullptr, nullptr, QM_FRAME_UNREADABLE},
      {kDocument, "879", changed},
      {kDocument, "32000.5", changed},
      {kDocument, R"("2000")", changed},
      {kDocument, "null", changed},
      {kDocument, nullptr, QM_FRAME_UNREADABLE},
      {kDocument, "32000", "true"},
  };
  for (const auto& c : cases) {
    const auto answers = send("frame:stage-objects", R"(["s1",["objects-a"]])");
    answer(runs() - 1, c.document);
    if (c.document == kDocument) answer(runs() - 1, c.height);
    EXPECT_EQ(*answers, std::vector<std::string>{c.expected}) << (c.document ? c.document : "failed") << " "
                                                             << (c.height ? c.height : "-");
    EXPECT_EQ(mask_generation().has_value(), c.expected == "true");
  }
}

TEST_F(StageMaskTest, APoseRecordedBeforeTheMaskIsReplayedOnceItIsInstalled) {
  EXPECT_EQ(one("frame:stage-place", kPose), "null");
  EXPECT_EQ(runs(), 0u);
  install();
  // The replay scrolls the page first, then places the frame.
  ASSERT_EQ(runs(), 3u);
  EXPECT_EQ(operation(2), "scroll");
  EXPECT_EQ(input(2).to_number<double>(), 0.0);
  EXPECT_FALSE(frame().visible);
  answer(2, "0");
  EXPECT_TRUE(shows(kPlaced));

  // With the mask in place a pose moves the frame, and null hides it.
  const auto moved = send("frame:stage-place", kOtherPose);
  answer(3, "0");
  EXPECT_EQ(*moved, std::vector<std::string>{"null"});
  EXPECT_TRUE(shows(kOtherPlaced));
  EXPECT_EQ(one("frame:stage-place", R"(["s1",null])"), "null");
  EXPECT_FALSE(frame().visible);
  // A null pose is not replayed after another installation.
  install();
  EXPECT_EQ(runs(), 6u);
}

TEST_F(StageMaskTest, ALateScrollNeverMovesTheFrame) {
  install();
  const auto earlier = send("frame:stage-place", kPose);
  const auto later = send("frame:stage-place", kOtherPose);
  // The earlier placement's page scrolled after the later one was issued: its stamp is old.
  answer(2, "0");
  EXPECT_EQ(*earlier, std::vector<std::string>{"null"});
  EXPECT_FALSE(frame().visible);
  answer(3, "0");
  EXPECT_EQ(*later, std::vector<std::string>{"null"});
  EXPECT_TRUE(shows(kOtherPlaced));

  // A scroll that fails or answers something else is judged by the same stamp.
  const auto failed = send("frame:stage-place", kPose);
  answer(4, nullptr);
  EXPECT_EQ(*failed, std::vector<std::string>{QM_FRAME_UNREADABLE});
  const auto odd = send("frame:stage-place", kPose);
  answer(5, "true");
  EXPECT_EQ(*odd, std::vector<std::string>{std::string(inspection::kPageChanged)});
  EXPECT_TRUE(shows(kOtherPlaced));

  // The document changes while the page scrolls: the frame stays hidden.
  const auto reloaded = send("frame:stage-place", kPose);
  load(QM_LOAD_STARTED, kHome);
  EXPECT_FALSE(frame().visible);
  answer(6, "0");
  EXPECT_EQ(*reloaded, std::vector<std::string>{"null"});
  EXPECT_FALSE(frame().visible);
}

TEST_F(StageMaskTest, TheFrameFollowsTheScrollThePageReachedNotTheOneAsked) {
  // The mask measured the page 2000 high; it has since become 1780 high, so the 1100 CSS pixels
  // the pose scrolls are 900 now, and the page's point 1100.5 must still land at the stage's top.
  install();
  const char* deep = R"(["s1",[[0,100,500,400],[0,-1100.5,1]]])";
  const auto short_page = send("frame:stage-place", deep);
  ASSERT_EQ(operation(2), "scroll");
  EXPECT_EQ(input(2).to_number<double>(), 1100.0);
  answer(2, "900");
  EXPECT_EQ(*short_page, std::vector<std::string>{"null"});
  EXPECT_TRUE(shows(qm_placement{0, 100, 390, 400, 390, 880, 1, 0, 200.5}));
  // Nothing of the page left where the pose wants it: the frame hides.
  const auto emptied = send("frame:stage-place", deep);
  answer(3, "0");
  EXPECT_EQ(*emptied, std::vector<std::string>{"null"});
  EXPECT_FALSE(frame().visible);
}

TEST_F(StageMaskTest, AReloadReinstallsTheMaskBeforeTheFrameIsPlacedAgain) {
  EXPECT_EQ(one("frame:stage-place", kPose), "null");
  const auto first = install();
  answer(2, "0");
  ASSERT_TRUE(shows(kPlaced));

  load(QM_LOAD_STARTED, kHome);
  EXPECT_FALSE(frame().visible);
  EXPECT_FALSE(mask_generation());
  // Until the mask is back, a pose is only recorded.
  EXPECT_EQ(one("frame:stage-place", kOtherPose), "null");
  EXPECT_EQ(runs(), 3u);
  load(QM_LOAD_FINISHED, kHome);
  ASSERT_EQ(runs(), 4u);
  EXPECT_EQ(operation(3), "mask-document");
  answer(3, kDocument);
  EXPECT_EQ(std::string(input(4).at("lease").as_string()), std::to_string(first.lease));
  EXPECT_FALSE(frame().visible);
  answer(4, "2000");
  EXPECT_TRUE(mask_generation());
  ASSERT_EQ(operation(5), "scroll");
  answer(5, "0");
  EXPECT_TRUE(shows(kOtherPlaced));

  // A load of another page is not the mask's page: nothing is installed there.
  load(QM_LOAD_STARTED, kAway);
  load(QM_LOAD_FINISHED, kAway);
  EXPECT_EQ(runs(), 6u);
  EXPECT_FALSE(frame().visible);
}

TEST_F(StageMaskTest, MaskingAPageStillLoadingWaitsForItsLoadToFinish) {
  load(QM_LOAD_STARTED, kHome);
  EXPECT_EQ(one("frame:stage-objects", R"(["s1",["objects-a"]])"), "true");
  EXPECT_EQ(runs(), 0u);
  EXPECT_TRUE(scripts().fences.contains(view_->id()));
  load(QM_LOAD_FINISHED, kHome);
  ASSERT_EQ(runs(), 1u);
  EXPECT_EQ(operation(0), "mask-document");
}

TEST_F(StageMaskTest, AnInstallationAnsweredAfterTheLeaseEndedIsRefused) {
  const auto answers = send("frame:stage-objects", R"(["s1",["objects-a"]])");
  const auto ended = send("frame:stage-end", R"(["s1"])");
  answer(0, kDocument);
  EXPECT_EQ(*answers, std::vector<std::string>{std::string(inspection::kChanged)});
  // Only the retirement ran after it.
  ASSERT_EQ(runs(), 2u);
  EXPECT_EQ(operation(1), "retire-mask");
  answer(1, "null");
  EXPECT_EQ(*ended, std::vector<std::string>{"null"});
  EXPECT_FALSE(frame().visible);
}

TEST_F(StageMaskTest, TheFenceHidesANavigationAndAFailedOneShowsTheFrameAgain) {
  EXPECT_EQ(one("frame:stage-place", kPose), "null");
  install();
  answer(2, "0");
  ASSERT_TRUE(shows(kPlaced));

  // As the double's fence alone reports it: the page is replayed at once.
  scripts().start_navigation(view_->id(), std::string(kAway));
  EXPECT_FALSE(frame().visible);
  scripts().fail_navigation(view_->id(), std::string(kHome));
  platform().run_posted();
  ASSERT_EQ(runs(), 4u);
  EXPECT_EQ(operation(3), "scroll");
  answer(3, "0");
  EXPECT_TRUE(shows(kPlaced));

  // As WebKitGTK reports it, the failed navigation's start already counted as a document: the
  // page the fence saw stay is taken back, the mask installed on it again and the frame shown.
  scripts().start_navigation(view_->id(), std::string(kAway));
  load(QM_LOAD_STARTED, kAway);
  load(QM_LOAD_FAILED, kAway);
  scripts().fail_navigation(view_->id(), std::string(kHome));
  platform().run_posted();
  ASSERT_EQ(runs(), 5u);
  EXPECT_EQ(operation(4), "mask-document");
  answer(4, kDocument);
  answer(5, "2000");
  EXPECT_EQ(operation(6), "scroll");
  answer(6, "0");
  EXPECT_TRUE(shows(kPlaced));

  // A navigation that commits leaves the frame hidden.
  scripts().start_navigation(view_->id(), std::string(kAway));
  scripts().commit_navigation(view_->id());
  platform().run_posted();
  EXPECT_EQ(runs(), 7u);
  EXPECT_FALSE(frame().visible);
}

TEST_F(StageMaskTest, APanLeaseIsToldItsMeasuredHandRetiredInsteadOfReinstalling) {
  install();
  const auto shell = app_->webview(shell::kShellWebviewLabel);
  ASSERT_TRUE(shell);
  const auto retired = [&] {
    std::size_t n = 0;
    for (const auto& script : platform().webview(shell->id())->scripts) {
      n += script.find(R"("args":[{"id":"s1"}],"channel":"stage:hand-retired")") != std::string::npos ||
           script.find(R"("channel":"stage:hand-retired","args":[{"id":"s1"}])") != std::string::npos;
    }
    return n;
  };
  const auto as_pan = [&](bool measured) {
    surface_->lease().with([&](std::optional<inspection::Lease>& l) {
      l->pan = true;
      l->hand = testing_support::hand_binding_for(*surface_, 7, kHome, "s1");
      if (measured) l->hand->measurement = inspection::hand::Measurement{"preview", 1, {0, 0, 10, 10}};
    });
  };
  // A binding not measured yet: the frame hides and nobody is told.
  as_pan(false);
  load(QM_LOAD_STARTED, kHome);
  EXPECT_EQ(retired(), 0u);
  EXPECT_FALSE(mask_generation());
  load(QM_LOAD_FINISHED, kHome);
  EXPECT_EQ(runs(), 2u);  // a Pan lease's mask is not reinstalled
  as_pan(true);
  load(QM_LOAD_STARTED, kHome);
  EXPECT_EQ(retired(), 1u);
  load(QM_LOAD_FINISHED, kHome);
  EXPECT_EQ(runs(), 2u);
  EXPECT_FALSE(frame().visible);
}

TEST_F(StageMaskTest, EndingALeaseWhoseMaskAnotherFrameOwnsTouchesNothing) {
  install();
  // The live frame is replaced by another one on the same page.
  const auto other = play_frame();
  ASSERT_TRUE(other);
  const auto ended = send("frame:stage-end", R"(["s1"])");
  EXPECT_EQ(*ended, std::vector<std::string>{"null"});
  EXPECT_EQ(runs(), 2u);
}

}  // namespace
}  // namespace qm::frame
