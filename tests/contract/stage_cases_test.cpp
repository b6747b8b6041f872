// The stage values of tests/fixtures/stage_cases.json, each read and checked as the drawing stage
// reads and checks it. The front end's tests hold the page's mirrors of these checks to the same
// table, so a rule changed on one side only fails here or there.
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "contract/geometry.h"
#include "contract/stage_commit.h"
#include "contract/stage_drawing.h"
#include "contract/stage_placement.h"
#include "contract/stage_scene.h"
#include "contract/stage_test_support.h"
#include "support/json.h"

namespace qm::contract::stage {
namespace {

using testing::read_text;

const std::string kCasesPath = std::string(QM_SOURCE_DIR) + "/tests/fixtures/stage_cases.json";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string text_of(const json::Value& v) { return std::string(v.as_string().data(), v.as_string().size()); }

// Whether the native side takes the value: its reader, then its check where the type has one.
template <class T, class Check> bool reads_and(std::string_view text, Check check) {
  const auto value = read_text<T>(text);
  return value && check(*value);
}
template <class T> bool reads(std::string_view text) {
  return reads_and<T>(text, [](const T&) { return true; });
}

// A name enumeration has no structure type of its own: read it straight from its JSON value.
bool tool_reads(std::string_view text) {
  const auto v = json::read(text);
  return v && read_stage_tool(*v).has_value();
}

const std::map<std::string, std::function<bool(std::string_view)>>& verdicts() {
  static const std::map<std::string, std::function<bool(std::string_view)>> table = {
      {"HostRect", [](std::string_view t) { return reads_and<frame::HostRect>(t, [](const auto& r) { return r.is_valid(); }); }},
      {"StageScene", [](std::string_view t) { return reads_and<StageScene>(t, [](const auto& s) { return s.is_valid(); }); }},
      {"StageCamera", [](std::string_view t) { return reads<StageCamera>(t); }},
      {"StageTool", tool_reads},
      {"SelectedDrawing", [](std::string_view t) { return reads<SelectedDrawing>(t); }},
      {"StageHitQuery", [](std::string_view t) { return reads_and<StageHitQuery>(t, [](const auto& q) { return q.is_valid(); }); }},
      {"StagePlacement",
       [](std::string_view t) {
         return reads_and<StagePlacement>(t, [](const auto& p) { return p.validated_content().has_value(); });
       }},
      {"IslandDrawing", [](std::string_view t) { return reads_and<IslandDrawing>(t, [](const auto& d) { return d.is_valid(); }); }},
      {"StageCommit", [](std::string_view t) { return reads_and<StageCommit>(t, [](const auto& c) { return c.is_valid(); }); }},
      {"IslandLayerChange",
       [](std::string_view t) { return reads_and<IslandLayerChange>(t, [](const auto& c) { return c.is_valid(); }); }},
  };
  return table;
}

TEST(StageCases, NativeReadersAndChecksGiveTheTablesVerdicts) {
  const auto table = json::read(read_file(kCasesPath));
  ASSERT_TRUE(table) << "cannot read " << kCasesPath;
  const auto& rows = table->as_array();
  ASSERT_GE(rows.size(), 100u);
  std::map<std::string, int> seen;
  for (const auto& entry : rows) {
    const auto& row = entry.as_object();
    const std::string type = text_of(row.at("type"));
    const std::string text = text_of(row.at("json"));
    const bool valid = row.at("valid").as_bool();
    SCOPED_TRACE(type + ": " + text_of(row.at("name")));
    const auto verdict = verdicts().find(type);
    ASSERT_NE(verdict, verdicts().end()) << "no native reader for this type";
    EXPECT_EQ(verdict->second(text), valid) << text.substr(0, 300);
    ++seen[type];
  }
  // Every type of the table has rows, so a type cannot drop out unnoticed.
  EXPECT_EQ(seen.size(), verdicts().size());
}

}  // namespace
}  // namespace qm::contract::stage
