// Placing the live frame against the platform double: creation out of sight with the content-rule
// configuration, reuse and replacement, Play mode, the leased (early, hidden, remembered) paths,
// the refusals with their sentences, and exactly one answer for every placement.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission_state.h"
#include "double/content_filter.h"
#include "double/frame.h"
#include "double/page_scripts.h"
#include "frame/surface.h"
#include "surface_fixture.h"

namespace qm::frame {
namespace {

using platform_double::ContentFilters;
using platform_double::Frames;
using platform_double::PageScripts;
using testing_support::running;

// Each test starts with the primary runtime of "/site" admitted at kHome. It then drives Surface
// placements through `place`, which records every completion in a shared vector and calls
// `settle`, so that posted work and content-rule compiles have finished before the test reads the
// platform double's webview records, frames and page-script runs. Answers are compared as whole
// vectors through `one`, so a placement that answers twice or never fails the check. The live
// frame, its Play history and the lease are read and edited in place through the surface's `with`
// accessors.
constexpr std::string_view kHome = "http://127.0.0.1:4321/";
constexpr std::string_view kBlog = "http://127.0.0.1:4321/blog/";

// Builds the placement object that the Preview and ClientPreview forms read; tests pass a JSON
// null instead to ask for Play.
json::Value rect(int x, int y, int w, int h) { return json::Object{{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

class LivePlacementTest : public testing_support::SurfaceShellTest {
 protected:
  void SetUp() override {
    SurfaceShellTest::SetUp();
    if (HasFatalFailure()) return;
    // Admits "/site" at kHome, and runs the posted work so the state is applied before the first
    // placement is made.
    surface_->observe_state(running("/site", kHome));
    platform().run_posted();
  }

  // Every answer a placement got, in order: "ok" or its sentence.
  using Answers = std::shared_ptr<std::vector<std::string>>;

  // Runs the hop, the compilation of the content rule for a new webview, and the native placement.
  static void settle() {
    // The first run carries the request across the hop until it waits on a content-rule compile;
    // the loop then completes every compile still unanswered as a success, and the second run lets
    // the waiting placement finish and answer.
    platform().run_posted();
    auto& filters = ContentFilters::get();
    // Indexed because `complete` takes the compile's position; compiles that are already answered
    // are skipped so none is completed twice.
    for (std::size_t i = 0; i < filters.compiles.size(); ++i) {
      if (!filters.compiles[i].answered) filters.complete(i, true);
    }
    platform().run_posted();
  }

  Answers place(PlaceForm form, json::Array args) {
    // Shared with the completion so the vector outlives this call; it holds only the answers
    // produced by the time `settle` returns.
    auto answers = std::make_shared<std::vector<std::string>>();
    surface_->place(form, args, [answers](Result<void> r) { answers->push_back(r ? "ok" : r.error()); });
    settle();
    return answers;
  }
  Answers site(std::string_view url, json::Value placement) {
    // Preview arguments are [url, placement]; ClientPreview's are [root, url, placement].
    return place(PlaceForm::Preview, json::Array{json::String(url), std::move(placement)});
  }
  Answers client(std::string_view root, std::string_view url, json::Value placement) {
    return place(PlaceForm::ClientPreview, json::Array{json::String(root), json::String(url), std::move(placement)});
  }

  std::shared_ptr<shell::Webview> live_view() {
    // Null when the surface holds no live frame.
    return *surface_->live().with([](std::optional<Live>& l) { return l ? l->webview : nullptr; });
  }
  bool play_mode() {
    // False when there is no live frame.
    return *surface_->live().with([](std::optional<Live>& l) { return l && l->play_mode; });
  }

  static std::vector<std::string> one(std::string answer) { return {std::move(answer)}; }
};

TEST_F(LivePlacementTest, CreatesTheFrameOutOfSightThenPlacesItAndReusesIt) {
  EXPECT_EQ(*site(kHome, rect(320, 120, 600, 400)), one("ok"));
  const auto view = live_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->label(), "preview");
  // The webview record keeps its creation bounds, a 1 by 1 rect at y -2 outside the window, while
  // the frame double holds the requested placement.
  const auto* record = platform().webview(view->id());
  EXPECT_EQ(record->bounds.x, 0);
  EXPECT_EQ(record->bounds.y, -2);
  EXPECT_EQ(record->bounds.width, 1);
  EXPECT_EQ(record->bounds.height, 1);
  EXPECT_NE(record->configuration, nullptr);  // built with the content rule
  EXPECT_TRUE(*surface_->live().with([](std::optional<Live>& l) { return l->prepared; }));
  const auto* frame = Frames::get().frame(view->id());
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->visible);
  EXPECT_EQ(frame->placement.x, 320);
  EXPECT_EQ(frame->placement.y, 120);
  EXPECT_EQ(frame->placement.width, 600);
  EXPECT_EQ(frame->placement.height, 400);

  // The same frame serves the next placement: moved, navigated only when the page differs.
  EXPECT_EQ(*site(kHome, rect(400, 150, 500, 300)), one("ok"));
  EXPECT_EQ(live_view(), view);
  // Only the navigation made at creation: the same page is not loaded again.
  EXPECT_EQ(platform().webview(view->id())->navigations.size(), 1u);
  EXPECT_EQ(Frames::get().frame(view->id())->placement.x, 400);
  EXPECT_EQ(*site(kBlog, rect(400, 150, 500, 300)), one("ok"));
  EXPECT_EQ(live_view(), view);
  EXPECT_EQ(platform().webview(view->id())->navigations.back(), kBlog);
  // One compile across all three placements, from the frame's creation.
  EXPECT_EQ(ContentFilters::get().compiles.size(), 1u);  // no configuration for a reused frame
}

TEST_F(LivePlacementTest, AnotherRuntimeReplacesTheFrameAndLabelsMoveOn) {
  ASSERT_EQ(*site(kHome, rect(320, 120, 600, 400)), one("ok"));
  const auto first = live_view();
  // A new origin for "/site" changes the primary runtime, and the frame of the old one is removed.
  surface_->observe_state(running("/site", "http://127.0.0.1:4400/"));
  platform().run_posted();  // the stale frame is retired
  EXPECT_EQ(platform().webview(first->id()), nullptr);
  EXPECT_EQ(*site("http://127.0.0.1:4400/", rect(320, 120, 600, 400)), one("ok"));
  ASSERT_TRUE(live_view());
  // Each newly built frame takes the next label, so the second frame is "preview-1".
  EXPECT_EQ(live_view()->label(), "preview-1");

  // A draft runtime's page gets a frame of its own, replacing the primary's.
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  // A draft registered for the same root at another origin owns this URL, so its page gets a third
  // frame.
  EXPECT_EQ(*site("http://127.0.0.1:5000/", rect(320, 120, 600, 400)), one("ok"));
  EXPECT_EQ(live_view()->label(), "preview-2");
  EXPECT_EQ(*surface_->live().with([](std::optional<Live>& l) { return l->runtime.origin; }), "http://127.0.0.1:5000");
}

TEST_F(LivePlacementTest, PlayModeFillsTheWorkspaceAndKeepsItsPageAgainstASiteRequest) {
  // A null placement asks for Play, which fills the workspace below the header.
  EXPECT_EQ(*site(kHome, json::Value(nullptr)), one("ok"));
  const auto view = live_view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(play_mode());
  const auto* frame = Frames::get().frame(view->id());
  EXPECT_EQ(frame->placement.y, placement::kHeaderHeight);
  EXPECT_EQ(frame->placement.x, 0);
  EXPECT_TRUE(frame->visible);

  // While Play holds the frame, a site request for another page is refused with kMovedOutside
  // rather than navigating the Play page.
  EXPECT_EQ(*site(kBlog, rect(320, 120, 600, 400)), one(std::string(placing::kMovedOutside)));
  EXPECT_EQ(platform().webview(view->id())->navigations.size(), 1u);  // not navigated
  // The Client form is refused outright while Play is on, and Play stays.
  EXPECT_EQ(*client("/site", kHome, rect(320, 120, 600, 400)), one(std::string(placement::kClosePlayFirst)));
  EXPECT_TRUE(play_mode());
}

TEST_F(LivePlacementTest, ALeasedFrameIsPlacedWithPlayOpenAndRestoresItsScroll) {
  ASSERT_EQ(*site(kHome, json::Value(nullptr)), one("ok"));
  const auto view = live_view();
  // The Play page was opened, closed with keep and read, and played again.
  surface_->live().with([](std::optional<Live>& l) {
    l->history.open(url::parse(kHome));
    const auto closed = l->history.close(true);
    // Closing with keep gives the ticket under which the position {0, 480, 1280} is remembered;
    // the page is then opened again.
    l->history.remember(*closed, {0, 480, 1280});
    l->history.open(url::parse(kHome));
  });
  // A lease with viewport width 1200 and its second field false, unlike the native Pan lease set
  // further down.
  surface_->lease().with([](std::optional<inspection::Lease>& lease) { lease = inspection::Lease{1200, false, {}}; });

  // A Play placement under the lease is the hidden one-point sliver under the header.
  EXPECT_EQ(*site(kHome, json::Value(nullptr)), one("ok"));
  const auto* frame = Frames::get().frame(view->id());
  EXPECT_FALSE(frame->visible);
  EXPECT_EQ(frame->placement.width, 1);
  EXPECT_EQ(frame->placement.y, placement::kHeaderHeight);
  // The viewport width comes from the lease, not from the one-point frame.
  EXPECT_EQ(frame->placement.viewport_width, 1200);
  EXPECT_EQ(frame->placement.viewport_height, placing::kLeasedPlayViewportHeight);
  // No scroll restore is run for the hidden frame.
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);

  // A site request on the leased Play frame is placed visibly with the bounds of Play open, and
  // the open page's scroll is restored when the width matches.
  surface_->live().with([](std::optional<Live>& l) {
    // Opens the page again so the next placement has an open page to restore into.
    l->history.open(url::parse(kHome));
  });
  const auto answers = site(kHome, rect(0, 64, 1280, 816));
  EXPECT_EQ(*answers, one("ok"));
  EXPECT_TRUE(Frames::get().frame(view->id())->visible);
  const auto& runs = PageScripts::get().runs;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argument("operation"), "restore");
  EXPECT_EQ(runs[0].argument("expected"), kHome);
  // The remembered position, sent as numbers with a fractional part; its width 1280 matches the
  // placement's width.
  EXPECT_EQ(runs[0].argument("input"), R"({"x":0.0,"y":480.0,"width":1280.0})");
  // A successful restore consumes the remembered position.
  PageScripts::get().answer(0, "true");
  EXPECT_FALSE(*surface_->live().with([](std::optional<Live>& l) { return l->history.remembered().has_value(); }));

  // A native Pan lease owns the frame: a site placement is answered with success and changes nothing.
  surface_->lease().with([](std::optional<inspection::Lease>& lease) { lease = inspection::Lease{1200, true, {}}; });
  // Kept so the test can show the placement under the native Pan lease leaves the frame where it
  // was.
  const auto before = Frames::get().frame(view->id())->placement;
  EXPECT_EQ(*site(kHome, rect(320, 120, 600, 400)), one("ok"));
  EXPECT_EQ(Frames::get().frame(view->id())->placement.x, before.x);
}

TEST_F(LivePlacementTest, AClosedPlayPageIsReadAndRememberedOnlyUnderItsTicket) {
  ASSERT_EQ(*site(kHome, json::Value(nullptr)), one("ok"));
  const auto view = live_view();
  // Each call opens kHome and closes it with keep, giving a fresh ticket.
  const auto close = [&] {
    return *surface_->live().with([](std::optional<Live>& l) {
      l->history.open(url::parse(kHome));
      return *l->history.close(true);
    });
  };
  const auto remembered = [&] {
    return *surface_->live().with([](std::optional<Live>& l) {
      return l->history.remembered() ? std::optional(l->history.remembered()->second) : std::nullopt;
    });
  };
  auto& runs = PageScripts::get();
  // Remembering posts a read script; its input is null because a read takes no position.
  surface_->remember_play_scroll(view, close());
  platform().run_posted();
  ASSERT_EQ(runs.runs.size(), 1u);
  EXPECT_EQ(runs.runs[0].argument("operation"), "read");
  EXPECT_EQ(runs.runs[0].argument("input"), "null");
  runs.answer(0, R"({"x":0,"y":300,"width":1280})");
  platform().run_posted();
  EXPECT_EQ(remembered(), (play_scroll::Position{0, 300, 1280}));

  // Answers that are not a position, errors, and reads overtaken by a new Play are dropped.
  for (const char* answer : std::vector<const char*>{"null", "false", R"({"x":0,"y":1})", nullptr}) {
    surface_->remember_play_scroll(view, close());
    platform().run_posted();
    runs.answer(runs.runs.size() - 1, answer);
    platform().run_posted();
    EXPECT_FALSE(remembered()) << (answer ? answer : "error");
  }
  surface_->remember_play_scroll(view, close());
  platform().run_posted();
  // Opening Play again before the answer arrives overtakes the read, so its position is dropped.
  surface_->live().with([](std::optional<Live>& l) { l->history.open(url::parse(kHome)); });
  runs.answer(runs.runs.size() - 1, R"({"x":0,"y":300,"width":1280})");
  platform().run_posted();
  EXPECT_FALSE(remembered());
  // Every script run in the test was answered.
  EXPECT_EQ(runs.waiting(), 0u);
}

TEST_F(LivePlacementTest, PlayArmsItsTransactionAndARouteOpeningOfAnUncommittedPageReplacesTheFrame) {
  // All transactions here start under the admission generation read once, before any of them.
  const std::uint64_t admission = *surface_->runtime_admission().with([](RuntimeAdmission& a) { return a.generation(); });
  std::vector<std::string> transaction;
  const auto start = [&](std::string_view url) {
    // Returns the number that a FrameIntent must carry for its placement to belong to this
    // transaction.
    return *surface_->navigation().start(*url::parse(url), admission, navigation::kTimeout,
                                         navigation::TransactionKind::Play, 0,
                                         [&](Result<void> r) { transaction.push_back(r ? "ok" : r.error()); });
  };
  const auto schedule = [&](std::string_view url, FrameIntent intent) {
    auto answers = std::make_shared<std::vector<std::string>>();
    // Settles like `place`, so the answers include the outcome of any frame creation.
    surface_->schedule_position(*url::parse(url), InitialPlacement{InitialPlacement::Play{}}, intent,
                                CompletionSlot([answers](Result<void> r) { answers->push_back(r ? "ok" : r.error()); }));
    settle();
    return answers;
  };

  const std::uint64_t first = start(kHome);
  // The fourth field is false here: a plain Play opening, not a route opening.
  EXPECT_EQ(*schedule(kHome, FrameIntent{FrameIntent::Purpose::Play, 0, first, false, false}), one("ok"));
  const auto view = live_view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(play_mode());
  EXPECT_TRUE(Frames::get().frame(view->id())->visible);
  EXPECT_EQ(*surface_->live().with([](std::optional<Live>& l) { return l->history.open_page()->href; }), kHome);
  // A stale generation is refused with the transaction's sentence.
  EXPECT_EQ(*schedule(kHome, FrameIntent{FrameIntent::Purpose::Play, 0, first + 7, false, false}),
            one(std::string(navigation::kRuntimeChanged)));
  surface_->navigation().close();
  // The stale placement did not end the transaction; only the close answered it.
  EXPECT_EQ(transaction, one(std::string(navigation::kClosed)));

  // A route opening of a page the frame never committed gets a new frame, placed hidden, and no
  // page to restore.
  const std::uint64_t route = start(kBlog);
  // The fourth field marks a route opening, and the frame has never committed kBlog, so a new
  // frame is built.
  EXPECT_EQ(*schedule(kBlog, FrameIntent{FrameIntent::Purpose::Play, 0, route, true, false}), one("ok"));
  const auto routed = live_view();
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->label(), "preview-1");
  EXPECT_EQ(platform().webview(view->id()), nullptr);  // the old frame was detached
  EXPECT_FALSE(Frames::get().frame(routed->id())->visible);
  EXPECT_FALSE(*surface_->live().with([](std::optional<Live>& l) { return l->history.open_page().has_value(); }));
  surface_->navigation().close();
}

TEST_F(LivePlacementTest, RefusalsAreAnsweredOnceWithTheirSentence) {
  struct Case {
    const char* name;
    PlaceForm form;
    json::Array args;
    std::string_view answer;
  };
  // A placement that carries an "inline" crop; the Client form refuses it.
  const json::Value crop = json::Object{{"x", 320}, {"y", 120}, {"width", 390}, {"height", 400},
                                        {"inline", json::Object{{"viewportWidth", 390}, {"viewportHeight", 800},
                                                                {"scale", 1}, {"offsetX", 0}, {"offsetY", 0}}}};
  const std::vector<Case> cases = {
      {"foreign origin", PlaceForm::Preview, {"http://127.0.0.1:4999/", rect(320, 120, 600, 400)}, placing::kProjectNotOwner},
      {"localhost", PlaceForm::Preview, {"http://localhost:4321/", rect(320, 120, 600, 400)}, placing::kNotOwnedUrl},
      {"https", PlaceForm::Preview, {"https://127.0.0.1:4321/", rect(320, 120, 600, 400)}, placing::kNotOwnedUrl},
      {"no port", PlaceForm::Preview, {"http://127.0.0.1/", rect(320, 120, 600, 400)}, placing::kNotOwnedUrl},
      {"bad placement", PlaceForm::Preview, {kHome, json::Array{1, 2}}, placement::kInvalidPlacement},
      {"over the side panel", PlaceForm::Preview, {kHome, rect(10, 120, 600, 400)}, placement::kOutsideWorkspace},
      {"past the window", PlaceForm::Preview, {kHome, rect(320, 120, 5000, 400)}, placement::kOutsideWorkspace},
      {"client crop", PlaceForm::ClientPreview, {"/site", kHome, crop}, placing::kClientNotOwner},
      {"client zero width", PlaceForm::ClientPreview, {"/site", kHome, rect(320, 120, 0, 400)}, placing::kClientNotOwner},
      {"client other root", PlaceForm::ClientPreview, {"/other", kHome, rect(320, 120, 600, 400)}, placing::kClientNotOwner},
      {"client not landing", PlaceForm::ClientPreview, {"/site", kBlog, rect(320, 120, 600, 400)}, placing::kClientNotOwner},
      {"client no request", PlaceForm::ClientPreview, {"/site", kHome, nullptr}, placing::kClientNotOwner},
  };
  // Each case must get exactly one answer, its sentence, which together proves one answer per
  // placement.
  for (const Case& c : cases) {
    // The case name labels any failure.
    EXPECT_EQ(*place(c.form, c.args), one(std::string(c.answer))) << c.name;
  }
  // A refused placement may leave a built frame out of sight; none of them placed one visibly.
  if (const auto view = live_view()) {
    const auto* frame = Frames::get().frame(view->id());
    EXPECT_TRUE(frame == nullptr || !frame->visible);
  }
  // The Client form accepts the landing page of its own project.
  EXPECT_EQ(*client("/site", kHome, rect(320, 120, 600, 400)), one("ok"));
}

TEST_F(LivePlacementTest, ARuntimeChangeWhileTheRuleCompilesFailsThePlacement) {
  auto answers = std::make_shared<std::vector<std::string>>();
  // Called directly instead of through `place`, so `settle` does not finish the compile and the
  // runtime can change while it is pending.
  surface_->place(PlaceForm::Preview, json::Array{json::String(kHome), rect(320, 120, 600, 400)},
                  [answers](Result<void> r) { answers->push_back(r ? "ok" : r.error()); });
  // Runs until the frame's configuration waits on its compile, with no answer yet.
  platform().run_posted();
  ASSERT_EQ(ContentFilters::get().compiles.size(), 1u);
  EXPECT_TRUE(answers->empty());
  surface_->observe_state(running("/site", "http://127.0.0.1:4400/"));
  // The compile succeeds, but the runtime it was started for is no longer the primary.
  ContentFilters::get().complete(0, true);
  platform().run_posted();
  EXPECT_EQ(*answers, one(std::string(placing::kRuntimeChanged)));
  EXPECT_FALSE(live_view());
  // No configuration is left held once the failed placement is answered.
  EXPECT_EQ(ContentFilters::get().live_configurations, 0u);  // the unused configuration was given back
}

}  // namespace
}  // namespace qm::frame
