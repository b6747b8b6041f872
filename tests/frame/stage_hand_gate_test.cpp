// The gate in front of the drawing stage's commands under a Pan lease, with a stage that records
// what reaches it and the double's hand clip.
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "double/frame.h"
#include "double/page_scripts.h"
#include "frame/fullscreen/fullscreen.h"
#include "frame/inspection/opening.h"
#include "hand_fixture.h"
#include "stage_lease_fixture.h"

namespace qm::frame {
namespace {

using platform_double::Frames;
using testing_support::parse_json;

// The primary page that the Pan lease is bound to, both in the Frames double and in every hand
// binding and measurement below.
constexpr std::string_view kHome = "http://127.0.0.1:4321/";
const std::string kReopen(inspection::hand::kReopen);
const std::string kPark(inspection::hand::opening::kParkOutside);
// The measured hand rectangle. The scene in the measured-binding test and the measuredHand in the
// inspect test use the same x 0, y 100, width 390, height 200, and any difference is refused.
constexpr contract::frame::HostRect kBounds{0, 100, 390, 200};

class StageHandGateTest : public testing_support::StageLeaseTest {
 protected:
  // Opens the Play frame, places it, records in the Frames double that this view's lease belongs
  // to the hand id on kHome, and finishes a first document. Tests then install their own lease
  // through `pan`.
  void SetUp() override {
    StageLeaseTest::SetUp();
    if (HasFatalFailure()) return;
    view_ = play_frame();
    ASSERT_TRUE(view_);
    // The hand clip covers the left half of the layout.
    ASSERT_TRUE(qm_place_frame(view_->id(), qm_placement{0, 0, 500, 800, 500, 800, 1, 0, 0}));
    Frames::get().leases[view_->id()] = Frames::Lease{std::string(testing_support::kHandId), std::string(kHome), true};
    reload();
  }

  // The frame finished a new document of its page.
  void reload() {
    // Starts a new document of kHome and marks it finished. Any measurement taken before this call
    // no longer matches, as the "reloaded" case in AStaleBindingReopensPan shows.
    surface_->live().with([](std::optional<Live>& l) {
      l->stage_document->with([](StageDocument& d) {
        d.start();
        d.finished_url = testing_support::page(kHome);
      });
    });
  }
  // The current document generation, which a measurement must carry to be counted as current.
  std::uint64_t generation() {
    return *surface_->live().with([](std::optional<Live>& l) { return *l->stage_document->with([](StageDocument& d) { return d.generation; }); });
  }
  // Installs a Pan lease of width 390 under the hand id. With `bound` false there is no hand
  // binding, and with `measured` false the binding has no measurement; each call replaces whatever
  // lease was there.
  void pan(bool bound, bool measured = true) {
    std::optional<inspection::hand::Binding> hand;
    if (bound) {
      hand = testing_support::hand_binding_for(*surface_, 3, kHome);
      if (measured) hand->measurement = inspection::hand::Measurement{view_->label(), generation(), kBounds};
    }
    surface_->lease().with([&](std::optional<inspection::Lease>& l) {
      l = inspection::Lease{390, true, std::move(hand), std::string(testing_support::kHandId)};
    });
  }

  // Sends one command through the gate: "pass" or "pass-pan" when it reached the stage (with the
  // Pan flag), else the refusal.
  std::string gate(std::string_view command, std::string_view args) {
    // `seen` stays "refused" unless the stage callback runs. The callback checks that the gate
    // forwards the command name and arguments unchanged, and reports whether the Pan flag was set.
    std::string seen = "refused";
    const auto result = surface_->stage_command(command, parse_json(args).as_array(),
                                                [&](std::string_view name, const json::Array& a, bool bound) {
                                                  EXPECT_EQ(name, command);
                                                  EXPECT_EQ(json::write(a), json::write(parse_json(args)));
                                                  seen = bound ? "pass-pan" : "pass";
                                                  return Result<json::Value>(json::Value(nullptr));
                                                });
    // A refused command must never have reached the stage.
    if (!result) {
      EXPECT_EQ(seen, "refused") << command;
      return result.error();
    }
    return seen;
  }
  // A drop test whose stage answers `kind`; `during` runs while the stage answers.
  std::string drop(double x, double y, std::string_view kind, std::function<void()> during = {}) {
    const std::string query =
        R"([{"sessionId":"session-1","revision":"revision-1","point":{"x":)" + std::to_string(x) + R"(,"y":)" +
        std::to_string(y) + "}}]";
    // The stage answer carries the kind chosen by the test, so the returned kind shows what the
    // gate made of it.
    const auto result = surface_->stage_command(
        "stage:drop-hit", parse_json(query).as_array(), [&](std::string_view, const json::Array&, bool) {
          // `during` runs inside the stage callback: after the gate let the query through but
          // before the answer is checked against the binding.
          if (during) during();
          return Result<json::Value>(json::Value(
              json::Object{{"sessionId", "session-1"}, {"revision", "revision-1"}, {"kind", kind}, {"islandId", nullptr}}));
        });
    return result ? std::string(result->at("kind").as_string()) : result.error();
  }

  std::shared_ptr<shell::Webview> view_;
};

TEST_F(StageHandGateTest, WithoutAPanLeaseEveryCommandPassesUnbound) {
  // With no lease, and then with a non-Pan lease, commands reach the stage without the Pan flag,
  // including ones a Pan binding would refuse.
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l.reset(); });
  for (const auto& [command, args] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"stage:tool", R"(["pencil"])"}, {"stage:resolve-commit", "[1,2]"}, {"stage:ready", "[1]"}}) {
    EXPECT_EQ(gate(command, args), "pass") << command;
  }
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, false, {}, "s1"}; });
  EXPECT_EQ(gate("stage:tool", R"(["pencil"])"), "pass");
}

TEST_F(StageHandGateTest, APanLeaseWithoutBindingOnlyReadsAndHides) {
  pan(false);
  // With no hand binding, only "ready"/"state" with no arguments and "place" pass. Everything else
  // answers kReopen.
  const std::tuple<std::string_view, std::string_view, std::string> table[] = {
      {"stage:ready", "[]", "pass-pan"},
      {"stage:state", "[]", "pass-pan"},
      {"stage:place", "[null]", "pass-pan"},
      {"stage:camera", R"([{"x":0,"y":0,"scale":1}])", kReopen},
      {"stage:ready", "[1]", kReopen},
      {"stage:tool", R"(["hand"])", kReopen},
  };
  for (const auto& [command, args, want] : table) EXPECT_EQ(gate(command, args), want) << command << args;
}

TEST_F(StageHandGateTest, AMeasuredBindingLetsThroughOnlyWhatCannotEditThePage) {
  pan(true);
  const std::string scene = R"([{"sessionId":"session-1","revision":"revision-1","islands":[{"id":"layerless-1",)"
                            R"("frameId":"layerless-1","bounds":{"x":0,"y":100,"width":390,"height":200},"layers":[]}]}])";
  std::string moved = scene;
  // Replaces the first "390" in the scene, which is the island width, so the island no longer
  // equals kBounds.
  moved.replace(moved.find("390"), 3, "391");
  // A measured binding passes the hand tool, a scene whose single layerless island equals kBounds,
  // null selection and draw target, and a camera with one argument. Other tools, a moved or empty
  // scene, targeting an island, resolve-commit, or wrong argument counts answer kPark.
  const std::tuple<std::string_view, std::string, std::string> table[] = {
      {"stage:ready", "[]", "pass-pan"},
      {"stage:tool", R"(["hand"])", "pass-pan"},
      {"stage:scene", scene, "pass-pan"},
      {"stage:place", R"([{"x":1}])", "pass-pan"},
      {"stage:camera", R"([{"x":0,"y":0,"scale":1}])", "pass-pan"},
      {"stage:select", "[null]", "pass-pan"},
      {"stage:draw-target", "[null]", "pass-pan"},
      {"stage:tool", R"(["select"])", kPark},
      {"stage:tool", R"(["pencil"])", kPark},
      {"stage:scene", moved, kPark},
      {"stage:scene", "[{}]", kPark},
      {"stage:select", R"([{"islandId":"layerless-1"}])", kPark},
      {"stage:draw-target", R"([{"islandId":"layerless-1"}])", kPark},
      {"stage:resolve-commit", "[1]", kPark},
      {"stage:ready", "[1]", kPark},
      {"stage:state", "[1]", kPark},
      {"stage:camera", "[]", kPark},
      {"stage:camera", "[1,2]", kPark},
  };
  for (const auto& [command, args, want] : table) EXPECT_EQ(gate(command, args), want) << command << args;
}

TEST_F(StageHandGateTest, AStaleBindingReopensPan) {
  const std::pair<const char*, std::function<void()>> stale[] = {
      {"not measured", [&] { pan(true, false); }},
      {"reloaded", [&] { pan(true); reload(); }},
      {"admission moved", [&] {
         pan(true);
         surface_->lease().with([](std::optional<inspection::Lease>& l) { ++l->hand->admission; });
       }},
      {"play flag cleared", [&] {
         pan(true);
         surface_->live().with([](std::optional<Live>& l) { l->play_mode = false; });
       }},
  };
  // Each case installs a fresh lease, so staleness does not carry over; the play flag is restored
  // after each. Camera needs a current measured binding, while place passes even when stale.
  for (const auto& [what, make] : stale) {
    make();
    EXPECT_EQ(gate("stage:camera", R"([{"x":0,"y":0,"scale":1}])"), kReopen) << what;
    EXPECT_EQ(gate("stage:place", "[null]"), "pass-pan") << what;
    surface_->live().with([](std::optional<Live>& l) { l->play_mode = true; });
  }
}

TEST_F(StageHandGateTest, ADropUnderTheLivePageIsOutside) {
  pan(true);
  const std::tuple<double, std::string_view, std::string> table[] = {
      {100, "empty", "outside"},  // on the live page
      {700, "empty", "empty"},    // beside it
      {100, "island", "island"},
      {700, "outside", "outside"},
      {1200, "empty", kReopen},   // beyond the layout: no clip answer
  };
  for (const auto& [x, kind, want] : table) EXPECT_EQ(drop(x, 100, kind), want) << x << " " << kind;
  // Malformed queries are refused before reaching the stage, including an empty sessionId.
  EXPECT_EQ(gate("stage:drop-hit", "[{}]"), std::string(inspection::hand::kNotVerified));
  EXPECT_EQ(gate("stage:drop-hit", R"([{"sessionId":"","revision":"r","point":{"x":1,"y":1}}])"),
            std::string(inspection::hand::kNotVerified));
  // The frame reloads, or native Pan is reopened, while the stage answers.
  EXPECT_EQ(drop(100, 100, "empty", [&] { reload(); }), kReopen);
  // The reload during the previous drop left the binding stale, so a fresh Pan lease is installed
  // before the next case.
  pan(true);
  EXPECT_EQ(drop(100, 100, "empty", [&] {
              // Changing the binding's opening while the stage answers invalidates the answer in
              // the same way a reload does.
              surface_->lease().with([](std::optional<inspection::Lease>& l) { l->hand->opening = 4; });
            }),
            kReopen);
}

TEST_F(StageHandGateTest, ThePanPlayWaitsWhilePreviewFullscreenHoldsALeaseInAnyPhase) {
  using fullscreen::Phase;
  pan(true);
  // Sets the fullscreen state to hold no lease (nullopt) or a lease in the given phase.
  const auto hold = [&](std::optional<Phase> phase) {
    surface_->fullscreen().state().with([&](fullscreen::State& s) {
      s.active.reset();
      if (phase) {
        s.active = fullscreen::Lease{};
        s.active->phase = *phase;
      }
    });
  };
  // Pan may open only when fullscreen holds no lease. The final row shows that clearing the lease
  // restores permission.
  const std::pair<std::optional<Phase>, bool> table[] = {
      {std::nullopt, true}, {Phase::Opening, false}, {Phase::Open, false}, {Phase::Closing, false}, {std::nullopt, true},
  };
  for (const auto& [phase, permitted] : table) {
    hold(phase);
    EXPECT_EQ(surface_->permits_hand_open(kHome, 3), permitted) << (phase ? static_cast<int>(*phase) : -1);
  }
}

TEST_F(StageHandGateTest, APanInspectMeasuresTheComponentRootOnceTheDocumentIsThere) {
  using platform_double::PageScripts;
  auto& scripts = PageScripts::get();
  const std::string args = R"([")" + std::string(testing_support::kHandId) + R"("])";
  // A bound but unmeasured binding, so the inspect has to measure.
  pan(true, false);
  // Still loading: nothing to measure, no probe.
  surface_->live().with([](std::optional<Live>& l) { l->stage_document->with([](StageDocument& d) { d.start(); }); });
  EXPECT_EQ(one("frame:stage-inspect", args), "null");
  EXPECT_EQ(scripts.runs.size(), 0u);
  reload();
  const auto inspect = [&](const char* result) {
    const auto answers = send("frame:stage-inspect", args);
    EXPECT_TRUE(answers->empty());
    if (scripts.runs.empty()) return std::string("no probe");
    EXPECT_EQ(scripts.runs.back().argument("operation"), "inspect");
    // The probe input names the hand call, unlike the Pencil probe which gets a group and tag.
    EXPECT_NE(scripts.runs.back().argument("input").find(R"({"hand":{"call":")"), std::string::npos);
    scripts.answer(scripts.runs.size() - 1, result);
    platform().run_posted();
    EXPECT_EQ(answers->size(), 1u);
    return answers->empty() ? std::string("no answer") : answers->front();
  };
  const std::string not_verified(inspection::hand::kNotVerified);
  // A null result or a zero-width measuredHand is refused as not verified and records no
  // measurement.
  EXPECT_EQ(inspect("null"), not_verified);
  EXPECT_EQ(inspect(R"({"measuredHand":{"x":0,"y":100,"width":0,"height":200},"islands":[]})"), not_verified);
  EXPECT_FALSE(lease()->hand->measurement);
  // An accepted result is answered with the hand id and its bounds as a HostRect in place of
  // measuredHand. It records a measurement with the view label, the current generation and
  // kBounds, and stores the document height.
  const auto reply = parse_json(inspect(
      R"({"measuredHand":{"x":0,"y":100,"width":390,"height":200},"viewport":{"width":390,"height":880},"documentHeight":1000,"islands":[]})"));
  ASSERT_TRUE(reply.is_object());
  EXPECT_FALSE(reply.as_object().contains("measuredHand"));
  EXPECT_EQ(reply.at("hand").at("id").as_string(), testing_support::kHandId);
  EXPECT_EQ(contract::frame::HostRect::deserialize(reply.at("hand").at("bounds")).value(), kBounds);
  const auto measured = lease()->hand->measurement;
  ASSERT_TRUE(measured);
  EXPECT_EQ(*measured, (inspection::hand::Measurement{view_->label(), generation(), kBounds}));
  EXPECT_EQ(lease()->document_height, 1000);
  // Now measured, the camera command that an unmeasured binding refuses reaches the stage with the
  // Pan flag.
  EXPECT_EQ(gate("stage:camera", R"([{"x":0,"y":0,"scale":1}])"), "pass-pan");
  // A reload makes the binding stale: the next inspect says so without probing.
  reload();
  // The run count before this inspect proves the stale answer comes without a probe.
  const std::size_t runs = scripts.runs.size();
  EXPECT_EQ(one("frame:stage-inspect", args), kReopen);
  EXPECT_EQ(scripts.runs.size(), runs);
}

}  // namespace
}  // namespace qm::frame
