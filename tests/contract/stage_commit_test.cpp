/*
 * Tests StageCommit, which carries a session id, a revision and an island id together with one
 * IslandLayerChange, and each change kind it wraps. A table drives is_valid through every kind's
 * id and content rules. The write tests fix the exact JSON, with byte-ordered keys and no null.
 * The read tests cover the positional array form and the inputs the reader refuses. The helpers
 * rect, commit and ids build the values that the table rows reuse.
 */
#include "contract/stage_commit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/stage_test_support.h"

namespace qm::contract::stage {
namespace {

using Change = IslandLayerChange;

using testing::read_text;

// Builds a rectangle with id d1 at the origin and height 10. Only the width varies, so rect(0) and
// rect(-1) give invalid drawings.
IslandDrawing rect(double width = 10) { return IslandDrawing{IslandDrawing::Rectangle{"d1", 0, 0, width, 10, {}}}; }

// The three identifiers pass their own checks, so each row's verdict depends only on the change it
// holds.
StageCommit commit(Change change) { return StageCommit{"session-1", "rev.2", "island:1", std::move(change)}; }

// Produces distinct ids g0, g1, and so on. This lets ids(32) and ids(33) test the reorder length
// limit without tripping the duplicate rule.
std::vector<std::string> ids(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("g" + std::to_string(i));
  return out;
}

TEST(StageCommitValid, Table) {
  struct Case {
    StageCommit commit;
    bool valid;
    const char* why;
  };
  // A group id follows the stage id rule (at most 64 bytes, no dot) and may not be the reserved
  // name content. Drawing into content, removing from it, transforming in it or moving out of it
  // is refused, while moving into it passes this check. Moving a drawing to its own group is
  // refused. A reorder takes at most 32 distinct ids, may include content, and may be empty.
  const std::vector<Case> cases = {
      {commit({Change::Add{"objects-2", LayerKind::Objects}}), true, "add an objects group"},
      {commit({Change::Add{"c2", LayerKind::Content}}), true, "add a content group"},
      {commit({Change::Add{"content", LayerKind::Objects}}), false, "add with the group id content"},
      {commit({Change::Add{std::string(64, 'g'), LayerKind::Objects}}), true, "64-byte group id"},
      {commit({Change::Add{std::string(65, 'g'), LayerKind::Objects}}), false, "65-byte group id"},
      {commit({Change::Add{"g.1", LayerKind::Objects}}), false, "group id with a dot"},
      {commit({Change::Draw{"g1", rect(), true}}), true, "draw creating the group"},
      {commit({Change::Draw{"g1", rect(), false}}), true, "draw into an existing group"},
      {commit({Change::Draw{"g1", rect(0), false}}), false, "draw a rectangle of width 0"},
      {commit({Change::Draw{"content", rect(), false}}), false, "draw into content"},
      {commit({Change::MoveDrawing{"g1", "d1", "g2"}}), true, "move"},
      {commit({Change::MoveDrawing{"g1", "d1", "g1"}}), false, "move to its own group"},
      {commit({Change::MoveDrawing{"g1", "d1", "content"}}), true, "move to content passes this check"},
      {commit({Change::MoveDrawing{"content", "d1", "g1"}}), false, "move from content"},
      {commit({Change::MoveDrawing{"g1", "d.1", "g2"}}), false, "move a drawing id with a dot"},
      {commit({Change::MoveDrawing{"g1", "d1", ""}}), false, "move to an empty id"},
      {commit({Change::RemoveDrawing{"g1", "-d1"}}), true, "remove a drawing id beginning with a hyphen"},
      {commit({Change::RemoveDrawing{"g1", ""}}), false, "remove an empty drawing id"},
      {commit({Change::RemoveDrawing{"content", "d1"}}), false, "remove from content"},
      {commit({Change::EditText{"g1", "d1", " new text "}}), true, "edit text"},
      {commit({Change::EditText{"g1", "d1", "   "}}), false, "edit text to blanks"},
      {commit({Change::EditText{"g1", "d1", "a\nb"}}), false, "edit text with a line feed"},
      {commit({Change::EditText{"g1", "d:1", "ok"}}), false, "edit text of a drawing id with a colon"},
      {commit({Change::TransformDrawing{"g1", rect()}}), true, "transform"},
      {commit({Change::TransformDrawing{"g1", rect(-1)}}), false, "transform to a negative width"},
      {commit({Change::TransformDrawing{"content", rect()}}), false, "transform in content"},
      {commit({Change::Reorder{ids(32)}}), true, "reorder 32 ids"},
      {commit({Change::Reorder{ids(33)}}), false, "reorder 33 ids"},
      {commit({Change::Reorder{{"g1", "content", "g2"}}}), true, "reorder with content among the ids"},
      {commit({Change::Reorder{{"g1", "g2", "g1"}}}), false, "reorder with an id twice"},
      {commit({Change::Reorder{{}}}), true, "reorder nothing"},
      {commit({Change::Reorder{{"g1", "g.2"}}}), false, "reorder with a dotted id"},
      {StageCommit{"s", "-rev", "i", {Change::RemoveDrawing{"g1", "d1"}}}, false, "revision beginning with a hyphen"},
      {StageCommit{"", "r", "i", {Change::RemoveDrawing{"g1", "d1"}}}, false, "empty session"},
      {StageCommit{"s", "r", "island 1", {Change::RemoveDrawing{"g1", "d1"}}}, false, "island id with a space"},
      {StageCommit{"s:1", "r.1", "i_1", {Change::RemoveDrawing{"g1", "d1"}}}, true, "identifier punctuation"},
  };
  // The last rows vary the commit's own ids. An empty id, one with a space, or a revision starting
  // with a hyphen fails, while colon, dot and underscore pass. Drawing and group ids refuse dots
  // and colons, so these rules differ.
  for (const auto& c : cases) EXPECT_EQ(c.commit.is_valid(), c.valid) << c.why;
}

TEST(StageCommitWrite, KeysInByteOrderWithNoNull) {
  // The whole text is fixed. Keys are in byte order at every level, the kind is written as a
  // hyphenated name, and a drawing's numbers are written with a .0 fraction.
  EXPECT_EQ(json::write(commit({Change::MoveDrawing{"g1", "d1", "g2"}}).serialize()),
            R"({"change":{"destination":"g2","drawingId":"d1","groupId":"g1","kind":"move-drawing"},)"
            R"("islandId":"island:1","revision":"rev.2","sessionId":"session-1"})");
  EXPECT_EQ(json::write(Change{Change::Draw{"g1", rect(), false}}.serialize()),
            R"({"create":false,"drawing":{"height":10.0,"id":"d1","kind":"rectangle","width":10.0,"x":0.0,"y":0.0},)"
            R"("groupId":"g1","kind":"draw"})");
  // create is written whether true or false, and it sorts first in a draw change.
  EXPECT_EQ(json::write(Change{Change::Draw{"g1", rect(), true}}.serialize()).rfind(R"({"create":true,)", 0), 0u);
  EXPECT_EQ(json::write(Change{Change::Add{"g1", LayerKind::Content}}.serialize()),
            R"({"groupId":"g1","groupType":"content","kind":"add"})");
  EXPECT_EQ(json::write(Change{Change::Reorder{{"a", "content"}}}.serialize()),
            R"({"kind":"reorder","order":["a","content"]})");
}

TEST(StageCommitWrite, RoundTripEveryKind) {
  const std::vector<Change> changes = {
      {Change::Add{"g1", LayerKind::Objects}},
      {Change::Draw{"g1", rect(), true}},
      {Change::Draw{"g1", IslandDrawing{IslandDrawing::Pencil{"p", {{0, 0}, {1, 1}}, "#ffffff"}}, false}},
      {Change::MoveDrawing{"g1", "d1", "g2"}},
      {Change::RemoveDrawing{"g1", "d1"}},
      {Change::EditText{"g1", "d1", "caf\xc3\xa9 \xe2\x80\xa8"}},
      {Change::TransformDrawing{"g1", IslandDrawing{IslandDrawing::Text{"t", -1.5, 2, "hi", 12}}}},
      {Change::Reorder{{"g2", "content", "g1"}}},
      {Change::Reorder{{}}},
  };
  // Each kind must write the same as Sorted order, contain no null, and read back equal to the
  // original. The kinds include a pencil with a colour, text with multi-byte UTF-8, and an empty
  // reorder.
  for (const Change& change : changes) {
    const StageCommit original = commit(change);
    const std::string text = json::write(original.serialize());
    EXPECT_EQ(text, json::write(original.serialize(), json::KeyOrder::Sorted));
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    const auto back = read_text<StageCommit>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, original) << text;
  }
}

TEST(StageCommitRead, FormsAndRefusals) {
  // In the array form the change is itself a positional list, whose first element is the
  // hyphenated kind name.
  const auto array_form = read_text<StageCommit>(R"(["s","r","i",["move-drawing","g1","d1","g2"]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (StageCommit{"s", "r", "i", {Change::MoveDrawing{"g1", "d1", "g2"}}}));

  // Refused: wrong element counts, kind names in another case or with an underscore, a change with
  // no kind, a member that belongs to another kind, an omitted or null create, a group type in
  // another case, a non-string order entry, a null order, a commit missing one of its ids, and an
  // unknown top-level key.
  for (const char* text : {
           R"(["s","r","i",["move-drawing","g1","d1"]])",
           R"(["s","r","i",["remove-drawing","g1","d1","x"]])",
           R"(["s","r","i",["Move-drawing","g1","d1","g2"]])",
           R"(["s","r","i",["move_drawing","g1","d1","g2"]])",
           R"(["s","r","i",[]])",
           R"(["s","r","i",{"groupId":"g1","drawingId":"d1"}])",
           R"(["s","r","i",{"kind":"remove-drawing","groupId":"g1","drawingId":"d1","text":"x"}])",
           R"(["s","r","i",{"kind":"draw","groupId":"g1","drawing":["rectangle","d1",0,0,1,1]}])",
           R"(["s","r","i",{"kind":"draw","groupId":"g1","drawing":["rectangle","d1",0,0,1,1],"create":null}])",
           R"(["s","r","i",{"kind":"add","groupId":"g1","groupType":"Objects"}])",
           R"(["s","r","i",{"kind":"reorder","order":["a",1]}])",
           R"(["s","r","i",{"kind":"reorder","order":null}])",
           R"(["s","r",["remove-drawing","g1","d1"]])",
           R"({"sessionId":"s","revision":"r","islandId":"i","change":["remove-drawing","g1","d1"],"x":1})",
       }) {
    EXPECT_FALSE(read_text<StageCommit>(text)) << text;
  }
}

}  // namespace
}  // namespace qm::contract::stage
