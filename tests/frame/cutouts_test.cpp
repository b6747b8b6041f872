// The diagnostic card cut-out: the command's refusals, the card placement rule, and the hole that
// one frame at a time carries, cleared whenever that frame's page, its admission or its owner changes.
#include "frame/cutouts.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live_fixture.h"

namespace qm::frame {
namespace {

using contract::frame::HostRect;
using diagnostic_cutout::Request;
using testing_support::LiveFrameTest;

std::string read_answer(const char* args) {
  const auto parsed = json::read(args);
  EXPECT_TRUE(parsed) << args;
  const auto request = Request::read(parsed->as_array());
  return request ? "ok" : request.error();
}

TEST(DiagnosticCutoutRequest, RefusesInTheFixedOrder) {
  const std::string placement(diagnostic_cutout::kInvalidPlacement), id(diagnostic_cutout::kInvalidIdentifier),
      bounds(diagnostic_cutout::kInvalidBounds);
  const std::pair<const char*, std::string> cases[] = {
      {R"([])", placement},
      {R"(["card"])", placement},
      {R"(["card",null,null])", placement},
      {R"([1,null])", placement},
      {R"(["",null])", id},
      {R"(["-card",null])", id},
      {R"(["card one",null])", id},
      {R"(["card/1",{"x":0,"y":0,"width":1,"height":1}])", id},
      {R"(["card",null])", "ok"},
      {R"(["site:card_1.a",[1,2,428,480]])", "ok"},
      {R"(["card",{"x":-32768,"y":32768,"width":1,"height":1}])", "ok"},
      {R"(["card",{"x":0,"y":0,"width":429,"height":10}])", bounds},
      {R"(["card",{"x":0,"y":0,"width":10,"height":481}])", bounds},
      {R"(["card",{"x":0,"y":0,"width":10,"height":0}])", bounds},
      {R"(["card",{"x":0,"y":0,"width":0.5,"height":10}])", bounds},
      {R"(["card",{"x":32769,"y":0,"width":10,"height":10}])", bounds},
      {R"(["card",{"x":0,"y":0,"width":10}])", bounds},
      {R"(["card",{"x":0,"y":0,"width":10,"height":10,"z":1}])", bounds},
      {R"(["card",{"x":"0","y":0,"width":10,"height":10}])", bounds},
      {R"(["card",false])", bounds},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(read_answer(args), answer) << args;
}

TEST(DiagnosticCutoutRequest, CardPlacementRule) {
  // A 1000 × 800 layout: a 400 × 100 card centred at x 300 standing on the bottom edge fits.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<HostRect, bool> cases[] = {
      {{300, 700, 400, 100}, true},
      {{302, 700, 400, 100}, true},    // 2 points off centre
      {{303, 700, 400, 100}, false},   // 3 points off centre
      {{300, 672, 400, 100}, true},    // 28 points above the bottom
      {{300, 671, 400, 100}, false},   // 29 points above the bottom
      {{300, 701, 400, 100}, false},   // hangs below the layout
      {{-1, 700, 1002, 100}, false},   // wider than the layout
      {{300, nan, 400, 100}, false},
  };
  for (const auto& [card, fits] : cases) {
    EXPECT_EQ(diagnostic_cutout::fits_layout(card, 1000, 800), fits) << card.x << "," << card.y;
  }
}

TEST(Cutouts, EveryChangeBumpsTheRevisionAndARemovalNeedsTheSameCardAndOwner) {
  Cutouts c;
  const Request card{"card", HostRect{0, 0, 10, 10}};
  EXPECT_EQ(c.submit("preview", card).revision, 1u);
  EXPECT_FALSE(c.submit("preview", Request{"other", std::nullopt}).changed);
  EXPECT_FALSE(c.submit("preview-1", Request{"card", std::nullopt}).changed);
  EXPECT_FALSE(c.clear_for("preview-1"));
  EXPECT_EQ(c.revision, 1u);
  const auto removed = c.submit("preview", Request{"card", std::nullopt});
  EXPECT_TRUE(removed.changed);
  EXPECT_EQ(removed.revision, 2u);
  EXPECT_FALSE(c.active);
  EXPECT_FALSE(c.submit("preview", Request{"card", std::nullopt}).changed);  // nothing left to remove
  c.submit("preview", card);
  EXPECT_EQ(c.clear_for("preview"), 4u);
  EXPECT_EQ(c.invalidate(), std::nullopt);
  EXPECT_EQ(c.revision, 5u);
  c.submit("preview-1", card);
  EXPECT_EQ(c.invalidate(), "preview-1");  // the frame whose hole must go too
  EXPECT_FALSE(c.active);
  EXPECT_EQ(c.revision, 7u);
}

class CutoutTest : public LiveFrameTest {
 protected:
  // The command's answer once the main loop has run: "true", "false" or the error.
  std::string cut(const char* args) {
    std::optional<std::string> answer;
    const JsonCompletionSlot slot([&](Result<json::Value> r) { answer = r ? json::write(*r) : r.error(); });
    if (auto error = surface_->diagnostic_cutout_on_main(json::read(args)->as_array(), slot)) {
      EXPECT_FALSE(answer);
      return *error;
    }
    platform().run_posted();
    EXPECT_TRUE(answer) << args;
    return answer.value_or("<none>");
  }
  qm_rect card_of(const std::shared_ptr<shell::Webview>& view) {
    return platform_double::Frames::get().frame(view->id())->card;
  }
  static constexpr const char* kCard = R"(["card",{"x":300,"y":700,"width":400,"height":100}])";
};

bool same(qm_rect a, qm_rect b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }

TEST_F(CutoutTest, TheOwnerCarriesOneCardUntilItIsRemoved) {
  EXPECT_EQ(cut(kCard), "false");  // no live frame
  const auto view = open_live(admit(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  EXPECT_EQ(cut(R"(["card",{"x":300,"y":700,"width":429,"height":100}])"), diagnostic_cutout::kInvalidBounds);
  EXPECT_EQ(cut(kCard), "true");
  EXPECT_TRUE(same(card_of(view), {300, 700, 400, 100}));
  // A click on the card reaches the shell, one beside it the frame.
  EXPECT_TRUE(platform_double::Frames::get().click_reaches_shell(view->id(), 500, 750));
  EXPECT_FALSE(platform_double::Frames::get().click_reaches_shell(view->id(), 500, 650));

  EXPECT_EQ(cut(R"(["other",null])"), "false");  // another card: the hole stays
  EXPECT_TRUE(same(card_of(view), {300, 700, 400, 100}));
  EXPECT_EQ(cut(R"(["card",null])"), "true");
  EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0}));
  EXPECT_EQ(cut(R"(["card",null])"), "false");  // nothing left to remove

  // Off the placement rule: false, and the hole that was there goes too.
  EXPECT_EQ(cut(kCard), "true");
  EXPECT_EQ(cut(R"(["card",{"x":303,"y":700,"width":400,"height":100}])"), "false");
  EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0}));
  EXPECT_EQ(cut(R"(["card",{"x":300,"y":671,"width":400,"height":100}])"), "false");

  // While the drawing stage is visible over the frame, its controls own the shell hole.
  platform_double::Frames::get().stage.visible = true;
  EXPECT_EQ(cut(kCard), "false");
  EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0}));
}

TEST_F(CutoutTest, ANewerRequestSupersedesOneStillQueued) {
  const auto view = open_live(admit(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  std::vector<std::string> answers;
  const JsonCompletionSlot first([&](Result<json::Value> r) { answers.push_back("first " + json::write(*r)); });
  const JsonCompletionSlot second([&](Result<json::Value> r) { answers.push_back("second " + json::write(*r)); });
  EXPECT_FALSE(surface_->diagnostic_cutout_on_main(json::read(kCard)->as_array(), first));
  EXPECT_FALSE(surface_->diagnostic_cutout_on_main(
      json::read(R"(["card",{"x":350,"y":780,"width":300,"height":20}])")->as_array(), second));
  platform().run_posted();
  EXPECT_EQ(answers, (std::vector<std::string>{"first false", "second true"}));
  EXPECT_TRUE(same(card_of(view), {350, 780, 300, 20}));

  // A request queued before the frame's page starts loading touches nothing after it.
  std::optional<std::string> late;
  const JsonCompletionSlot slot([&](Result<json::Value> r) { late = json::write(*r); });
  EXPECT_FALSE(surface_->diagnostic_cutout_on_main(json::read(kCard)->as_array(), slot));
  platform().load(view->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/about/");
  platform().run_posted();
  EXPECT_EQ(late, "false");
  EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0}));
}

TEST_F(CutoutTest, ALoadClearsTheHoleAndItsEndTellsTheShell) {
  const auto view = open_live(admit(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  const auto shell = app_->webview(shell::kShellWebviewLabel);
  ASSERT_TRUE(shell);
  const auto ready_events = [&] {
    std::size_t n = 0;
    for (const auto& s : platform().webview(shell->id())->scripts) {
      n += s.find(R"("channel":"frame:diagnostic-document-ready")") != std::string::npos &&
           s.find(R"("args":[])") != std::string::npos;
    }
    return n;
  };
  EXPECT_EQ(cut(kCard), "true");
  platform().load(view->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/about/");
  platform().run_posted();
  EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0}));
  EXPECT_EQ(ready_events(), 0u);
  platform().load(view->id(), QM_LOAD_FINISHED, "http://127.0.0.1:4321/about/");
  platform().run_posted();
  EXPECT_EQ(ready_events(), 1u);
  EXPECT_EQ(cut(kCard), "true");  // the shell sends its card again

  // A change of admission removes the cut-out: the queued apply step finds a newer revision.
  std::optional<std::string> answer;
  const JsonCompletionSlot slot([&](Result<json::Value> r) { answer = json::write(*r); });
  EXPECT_FALSE(surface_->diagnostic_cutout_on_main(json::read(kCard)->as_array(), slot));
  surface_->observe_state(testing_support::running("/site", "http://127.0.0.1:4321/docs/"));
  platform().run_posted();
  EXPECT_EQ(answer, "false");
}

TEST_F(CutoutTest, WhateverEmptiesTheRecordTakesTheHoleToo) {
  const auto view = open_live(admit(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  // The service moves to another server and back before the main loop turns: the frame stays, under
  // a new admission generation.
  const auto away_and_back = [&] {
    surface_->observe_state(testing_support::running("/site", "http://127.0.0.1:4322/"));
    surface_->observe_state(testing_support::running("/site", "http://127.0.0.1:4321/"));
  };
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"an admission change", away_and_back},
      {"a load, then an admission change",
       [&] {
         platform().load(view->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/about/");
         away_and_back();
       }},
  };
  for (const auto& [name, empty] : cases) {
    ASSERT_EQ(cut(kCard), "true") << name;
    empty();
    platform().run_posted();
    ASSERT_EQ(*surface_->live().with([](std::optional<Live>& l) { return l ? l->webview : nullptr; }), view) << name;
    EXPECT_FALSE(*surface_->cutouts().with([](Cutouts& c) { return c.active.has_value(); })) << name;
    EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0})) << name;
    EXPECT_FALSE(platform_double::Frames::get().click_reaches_shell(view->id(), 500, 750)) << name;
  }
  EXPECT_EQ(cut(kCard), "true");  // the shell's next card is cut again
}

TEST_F(CutoutTest, AFrameInPlayNeverCarriesTheCard) {
  const auto view = open_live(admit(), "http://127.0.0.1:4321/", /*play=*/true);
  ASSERT_TRUE(view);
  EXPECT_EQ(cut(kCard), "false");
  EXPECT_TRUE(same(card_of(view), {0, 0, 0, 0}));
  // Nor does a frame whose runtime is no longer the primary.
  surface_->live().with([](std::optional<Live>& l) { l->play_mode = false; });
  surface_->observe_state(testing_support::running("/site", "http://127.0.0.1:4322/"));
  EXPECT_EQ(cut(kCard), "false");
}

TEST_F(CutoutTest, APoisonedLockAnswersUnavailable) {
  ASSERT_TRUE(open_live(admit(), "http://127.0.0.1:4321/"));
  EXPECT_THROW(surface_->cutouts().with([](Cutouts&) { throw 1; }), int);
  EXPECT_EQ(cut(kCard), diagnostic_cutout::kUnavailable);
}

}  // namespace
}  // namespace qm::frame
