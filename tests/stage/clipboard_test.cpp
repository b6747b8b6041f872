// Copy, cut and paste of stage drawings through the plain-function surface, against the double's
// clipboard: what reaches the page, and everything that stops a paste.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/clipboard.h"
#include "common/stage_clipboard.h"
#include "double/services.h"
#include "qm/clipboard.h"
#include "stage_surface.h"

namespace qm::stage {
namespace {

using canvas::clipboard::Action;
using contract::stage::StageTool;
using platform_double::Services;

// A drawing on the clipboard is the marker followed directly by the drawing's JSON.
const std::string kMarker(qm::stage_clipboard::kMarker);
const std::string kDrawing = kMarker + R"({"kind":"rectangle","id":"r9","x":1,"y":2,"width":3,"height":4})";

class StageClipboard : public testing_support::StageSurface {
 protected:
  // Services is reset before and after each test, so clipboard contents and deferred reads cannot
  // carry over from one test to the next.
  void SetUp() override {
    StageSurface::SetUp();
    Services::get().reset();
  }
  void TearDown() override {
    Services::get().reset();
    StageSurface::TearDown();
  }

  // Targets island "a" with the given group and, by default, selects drawing d1 in group "top". A
  // failing ASSERT inside the lambda only leaves the lambda.
  void target(std::optional<std::string> group, bool select_d1 = true) {
    engine([&](Engine& e) {
      ASSERT_TRUE(e.set_draw_target(canvas::drawing::Target{"a", std::move(group)}));
      if (select_d1) {
        ASSERT_TRUE(e.set_selection(contract::stage::SelectedDrawing{"a", "top", "d1"}));
      }
    });
  }
  // Builds the request from the stage, or returns "none" when the engine refuses to make one.
  std::string request(Action action) {
    auto payload = canvas::clipboard::request(*stage, action);
    return payload ? json::write(*payload) : "none";
  }
  // The one event the shell received, as "channel payload"; "nothing" for none.
  std::string only_event() {
    const auto got = sent();
    if (got.empty()) return "nothing";
    if (got.size() > 1) return "more than one event";
    return got[0].first + " " + json::write(got[0].second);
  }

  // Only the address of view_ is used: it gives each fixture a distinct non-null view pointer
  // without building a real canvas view.
  int view_ = 0;
  qm_canvas_view* view() { return reinterpret_cast<qm_canvas_view*>(&view_); }
};

// Copy and cut name the selected drawing, while paste names only the target. Every request carries
// the scene's session and revision.
TEST_F(StageClipboard, RequestsNameTheTargetAndForCopyAndCutTheSelectedDrawing) {
  target("top");
  EXPECT_EQ(request(Action::Copy),
            R"({"action":"copy","drawingId":"d1","groupId":"top","islandId":"a","revision":"r1","sessionId":"s1"})");
  EXPECT_EQ(request(Action::Cut),
            R"({"action":"cut","drawingId":"d1","groupId":"top","islandId":"a","revision":"r1","sessionId":"s1"})");
  EXPECT_EQ(request(Action::Paste), R"({"action":"paste","groupId":"top","islandId":"a","revision":"r1","sessionId":"s1"})");
  // A target naming no group: nothing to copy, and a paste with a null group.
  target(std::nullopt);
  EXPECT_EQ(request(Action::Copy), "none");
  EXPECT_EQ(request(Action::Paste), R"({"action":"paste","groupId":null,"islandId":"a","revision":"r1","sessionId":"s1"})");
  // A selection outside the target's group is not copied.
  engine([](Engine& e) {
    ASSERT_TRUE(e.set_draw_target(canvas::drawing::Target{"b", "bl"}));
    ASSERT_TRUE(e.set_selection(contract::stage::SelectedDrawing{"a", "top", "d1"}));
  });
  EXPECT_EQ(request(Action::Cut), "none");
  EXPECT_NE(request(Action::Paste), "none");
}

TEST_F(StageClipboard, ABusyOrUntargetedEngineRequestsNothing) {
  // Each case changes one thing about an otherwise ready engine. That one change must be enough to
  // refuse all three actions.
  const std::pair<const char*, void (*)(Engine&)> cases[] = {
      {"change pending", [](Engine& e) { e.change_pending = true; }},
      {"space held", [](Engine& e) { e.space_held = true; }},
      {"hand tool", [](Engine& e) { e.tool = StageTool::Hand; }},
      {"no target", [](Engine& e) { e.draw_target.reset(); }},
      {"no scene", [](Engine& e) { e.scene.reset(); }},
      {"target island gone", [](Engine& e) { e.draw_target->island_id = "gone"; }},
      {"group not an objects layer", [](Engine& e) { e.draw_target->group_id = "c"; }},
  };
  for (const auto& [name, make_busy] : cases) {
    target("top");
    engine([&](Engine& e) {
      // The engine is copied before the change and restored afterwards, so the cases never stack
      // on one another.
      const Engine saved = e;
      make_busy(e);
      for (const Action a : {Action::Copy, Action::Cut, Action::Paste}) EXPECT_FALSE(e.clipboard_request(a)) << name;
      e = saved;
    });
  }
}

TEST_F(StageClipboard, CopyAndCutTellThePageAtOnce) {
  target("top");
  // Action numbers as used here: 0 is copy, 1 is cut and 2 is paste.
  qm_stage_clipboard(handle, 0, view());
  EXPECT_EQ(only_event(),
            R"(stage:clipboard {"action":"copy","drawingId":"d1","groupId":"top","islandId":"a","revision":"r1","sessionId":"s1"})");
  qm_stage_clipboard(handle, 1, view());
  EXPECT_EQ(sent().at(0).second.as_object().at("action").as_string(), "cut");
  // Other action numbers and a missing stage do nothing; copy and cut never read the clipboard.
  qm_stage_clipboard(handle, 3, view());
  qm_stage_clipboard(handle, -1, view());
  qm_stage_clipboard(nullptr, 0, view());
  EXPECT_EQ(only_event(), "nothing");
  EXPECT_TRUE(Services::get().clipboard_texts().empty());
}

TEST_F(StageClipboard, PasteForwardsOnlyAcceptableMarkedText) {
  const std::string four_byte = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 code units
  // Marker plus ASCII filler reaches exactly kReadUnitsMax units, since each ASCII byte is one
  // UTF-16 unit.
  std::string at_unit_limit = kMarker;
  at_unit_limit.append(qm::stage_clipboard::kReadUnitsMax - kMarker.size(), 'a');
  // The filler is ASCII, so every byte is a unit, and this string holds more units than the unit
  // limit allows.
  std::string at_byte_limit = kMarker;
  at_byte_limit.append(qm::stage_clipboard::kReadBytesMax - kMarker.size(), 'a');
  std::string surrogates = kMarker;
  // Each four-byte character adds two units, so the halved remainder of pairs plus the trailing
  // "a" makes up the unit limit, as the comment below states.
  for (std::size_t i = 0; i < (qm::stage_clipboard::kReadUnitsMax - kMarker.size()) / 2; ++i) surrogates += four_byte;
  surrogates += "a";  // 262,144 units
  const struct {
    const char* name;
    std::optional<std::string> contents;
    bool forwarded;
  } cases[] = {
      {"a drawing", kDrawing, true},
      {"the marker alone", kMarker, true},
      {"262,144 units", at_unit_limit, true},
      {"262,144 units with pairs", surrogates, true},
      {"one unit more", at_unit_limit + "a", false},
      {"pairs one unit more", surrogates + "a", false},
      {"1 MiB of bytes, too many units", at_byte_limit, false},
      {"no marker", R"({"kind":"rectangle","id":"r9","x":1,"y":2,"width":3,"height":4})", false},
      {"marker without its line feed", "Quillmere frame drawing v1{}", false},
      {"marker not first", " " + kDrawing, false},
      {"not UTF-8", kMarker + "\xC3\x28", false},
      {"empty", std::string(), false},
      {"nothing on the clipboard", std::nullopt, false},
  };
  target("top", false);
  for (const auto& c : cases) {
    Services::get().clipboard_contents = c.contents;
    // Every case produces exactly one event: either the marked text forwarded with its target
    // group, or a stage:issue carrying kPasteRefused.
    qm_stage_clipboard(handle, 2, view());
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u) << c.name;
    if (c.forwarded) {
      EXPECT_EQ(got[0].first, "stage:clipboard") << c.name;
      EXPECT_EQ(got[0].second.as_object().at("text").as_string(), *c.contents) << c.name;
      EXPECT_EQ(got[0].second.as_object().at("groupId").as_string(), "top") << c.name;
    } else {
      EXPECT_EQ(got[0].first, "stage:issue") << c.name;
      EXPECT_EQ(got[0].second.as_string(), canvas::clipboard::kPasteRefused) << c.name;
    }
  }
}

TEST_F(StageClipboard, APasteEndsQuietlyWhenTheViewOrTheStageChangesAroundTheRead) {
  target("top", false);
  Services& s = Services::get();
  s.clipboard_contents = kDrawing;
  // Not owned before the read: nothing is read.
  s.canvas_owns_clipboard = false;
  s.defer_clipboard_reads = true;
  qm_stage_clipboard(handle, 2, view());
  EXPECT_EQ(s.waiting_clipboard_reads(), 0u);
  // Lost during the read.
  s.canvas_owns_clipboard = true;
  qm_stage_clipboard(handle, 2, view());
  ASSERT_EQ(s.waiting_clipboard_reads(), 1u);
  // Ownership is lost while the read is pending, so its result is dropped silently.
  s.canvas_owns_clipboard = false;
  ASSERT_TRUE(s.finish_clipboard_read());
  EXPECT_EQ(only_event(), "nothing");
  // The stage changed during the read: another draw target, or a new revision.
  s.canvas_owns_clipboard = true;
  qm_stage_clipboard(handle, 2, view());
  // Switching the draw target during a pending read makes that read's result stale; no event
  // follows.
  engine([](Engine& e) { ASSERT_TRUE(e.set_draw_target(canvas::drawing::Target{"b", "bl"})); });
  ASSERT_TRUE(s.finish_clipboard_read());
  EXPECT_EQ(only_event(), "nothing");
  qm_stage_clipboard(handle, 2, view());
  // A new scene revision during the read also discards it.
  engine([](Engine& e) { ASSERT_TRUE(e.set_scene(testing_support::board("r2"))); });
  ASSERT_TRUE(s.finish_clipboard_read());
  EXPECT_EQ(only_event(), "nothing");
  // Unchanged, the read that ends later still reaches the page, with the stage kept alive by it.
  qm_stage_clipboard(handle, 2, view());
  // Both the handle and the test's own reference are dropped before the read finishes. The event
  // still arrives with revision r2, so the pending read kept the stage alive.
  qm_stage_release(handle);
  handle = nullptr;
  stage.reset();
  ASSERT_TRUE(s.finish_clipboard_read());
  const auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "stage:clipboard");
  EXPECT_EQ(got[0].second.as_object().at("revision").as_string(), "r2");
  // No view, no read.
  EXPECT_FALSE(qm_clipboard_read_stage_drawing(nullptr, [](void*, bool, const uint8_t*, size_t) {}, nullptr));
}

// receive stores only valid UTF-8 of at most kTextBytesMax bytes. Invalid bytes, a zero length, a
// null pointer, or one byte over the limit leave the slot as it was, while exactly the limit is
// accepted.
TEST(StageClipboardText, ReceiveKeepsOnlyUtf8WithinTheLimit) {
  std::optional<std::string> slot;
  const std::string big(canvas::clipboard::kTextBytesMax + 1, 'a');
  canvas::clipboard::receive(slot, reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_EQ(slot, "ab");
  canvas::clipboard::receive(slot, reinterpret_cast<const uint8_t*>("\xFF"), 1);
  canvas::clipboard::receive(slot, reinterpret_cast<const uint8_t*>("x"), 0);
  canvas::clipboard::receive(slot, nullptr, 1);
  canvas::clipboard::receive(slot, reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(slot, "ab");
  canvas::clipboard::receive(slot, reinterpret_cast<const uint8_t*>(big.data()), big.size() - 1);
  EXPECT_EQ(slot->size(), canvas::clipboard::kTextBytesMax);
}

}  // namespace
}  // namespace qm::stage
