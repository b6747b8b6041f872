// Board backups through the service's host-calls, from a real service process to the platform
// double's panels and real files: the request reader, the name and size rules, the panels' answers
// and exactly one host-reply for every host-call, whatever it carried.
#include "files/board_backup.h"

#include <gtest/gtest.h>

#include <set>

#include "backup_files.h"
#include "broker/broker_fixture.h"
#include "broker/dispatch.h"
#include "double/services.h"

namespace qm::shell::board_backup {
namespace {

using broker::testing_support::BrokerTest;
using namespace testing_support;

TEST(BackupRequest, IsReadStrictlyInBothForms) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"kind":"choose","name":"plotweave-a-backup.json","size":3})", true},
      {R"(["choose","plotweave-a-backup.json",3])", true},
      {R"({"kind":"append","id":"t","offset":0,"base64url":"AA"})", true},
      {R"(["append","t",180224,"AA"])", true},
      {R"({"kind":"finish","id":"t"})", true},
      {R"(["cancel","t"])", true},
      {R"({"kind":"finish","id":"t","extra":1})", false},
      {R"({"kind":"choose","name":"n"})", false},
      {R"({"kind":"choose","name":"n","size":-1})", false},
      {R"({"kind":"choose","name":"n","size":3.0})", false},
      {R"({"kind":"append","id":"t","offset":"0","base64url":"AA"})", false},
      {R"({"kind":"begin","size":3})", false},
      {R"({"id":"t"})", false},
      {R"(["finish"])", false},
      {R"(["finish","t","u"])", false},
      {R"("finish")", false},
  };
  // Each text is parsed with json::read first, so every case must be valid JSON and only
  // Save::read's verdict is compared. The rejected cases cover an extra key, a missing size, a
  // negative or fractional size, a string offset, an unknown kind, a missing kind, a bare string,
  // and arrays with too few or too many entries.
  for (const Case& c : cases) EXPECT_EQ(Save::read(*json::read(c.json)).has_value(), c.ok) << c.json;
  // The array form maps by position: the id, then the offset as an unsigned integer, then the
  // base64url text unchanged.
  const auto append = Save::read(*json::read(R"(["append","t",7,"QUJD"])"));
  const auto& step = std::get<Save::Append>(append->step);
  EXPECT_EQ(step.id, "t");
  EXPECT_EQ(step.offset, 7u);
  EXPECT_EQ(step.base64url, "QUJD");
}

TEST(BackupRequest, NamesAndSizesFollowTheirRules) {
  // 80 characters is the longest middle part accepted; the case with 81 characters is rejected.
  const std::string middle80(80, 'a');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"plotweave--backup.json", true},
      {"plotweave-" + middle80 + "-backup.json", true},
      {"plotweave-" + middle80 + "a-backup.json", false},
      {"plotweave-My_Board-2-backup.json", true},
      {"plotweave-a b-backup.json", false},
      {"plotweave-a.b-backup.json", false},
      {"plotweave-\xc3\xa9-backup.json", false},
      {"Plotweave-a-backup.json", false},
      {"plotweave-a-Backup.json", false},
      {"plotweave-a-backup.JSON", false},
      {"plotweave-backup.json", false},
      {"", false},
  };
  // By these cases a name needs the exact lowercase prefix and suffix, each with its own hyphen,
  // around a middle of ASCII letters, digits, underscores or hyphens. The middle may be empty, but
  // the two hyphens may not merge into one.
  for (const Case& c : cases) EXPECT_EQ(valid_name(c.name), c.ok) << c.name;
  // The size bounds are inclusive: zero is refused, one is the smallest size allowed and
  // 50'331'648 the largest.
  EXPECT_FALSE(valid_size(0));
  EXPECT_TRUE(valid_size(1));
  EXPECT_TRUE(valid_size(50'331'648));
  EXPECT_FALSE(valid_size(50'331'649));
}

// Drives the service through BrokerTest's remote channel and counts each host-call it sends, so
// expect_one_reply_each can compare that count with the replies the service recorded.
class BackupHostCalls : public BrokerTest {
 public:
  // Sends a host-call through the service; the page's answer to the remote call is its reply.
  std::shared_ptr<broker::testing_support::PageAnswer> call(const char* channel, json::Array args) {
    // The count goes up before sending, so a call whose answer is an error still needs its reply.
    ++calls_;
    return remote({"host-call", channel, std::move(args)});
  }
  // Unlike call, this posts the host-call through host_invoke without waiting, so the call stays
  // pending while the test works the panel; the returned answer settles later. The outer channel
  // is desktop:state whatever the inner host-call channel is.
  std::shared_ptr<broker::testing_support::PageAnswer> call_later(const char* channel, json::Array args) {
    ++calls_;
    json::Object body;
    body["command"] = "host_invoke";
    body["channel"] = "desktop:state";
    body["args"] = json::Array{"host-call", channel, std::move(args)};
    return post_later(json::write(json::Value(std::move(body))));
  }
  std::shared_ptr<broker::testing_support::PageAnswer> save(json::Value step) {
    return call("native:save-plotweave-backup", json::Array{std::move(step)});
  }
  // The read result is dereferenced unchecked, so the text must be valid JSON.
  static json::Value step(const char* json_text) { return *json::read(json_text); }
  // The name is fixed and valid, so only the size varies between callers.
  static json::Value choose_step(std::uint64_t size) {
    return json::Object{{"kind", "choose"}, {"name", "plotweave-board-backup.json"}, {"size", size}};
  }
  bool panel_shown() { return desktop().shown(window_id()).has_value(); }
  static platform_double::Services& desktop() { return platform_double::Services::get(); }

  // Every host-call got exactly one host-reply, as the service saw them.
  void expect_one_reply_each() {
    // The "seen" request goes through remote directly rather than through call, so it does not add
    // to calls_.
    const auto seen = remote({"seen"});
    ASSERT_TRUE(seen->ok);
    std::set<std::string> ids;
    std::size_t replies = 0;
    const json::Value record = *json::read(seen->text);
    for (const auto& reply : record.at("hostReplies").as_array()) {
      ids.insert(std::string(reply.at("id").as_string()));
      ++replies;
    }
    // Both checks are needed: the count catches missing or extra replies, and the set of distinct
    // ids catches one call answered twice while another got no reply.
    EXPECT_EQ(replies, calls_);
    EXPECT_EQ(ids.size(), calls_);
  }

  std::size_t calls_ = 0;
  TempFolder folder_;
};

TEST_F(BackupHostCalls, ASaveGoesThroughThePanelAndLandsByteForByte) {
  // The length is output::kChunk plus nine bytes, so the written file is longer than one chunk.
  const std::string bytes = backup_bytes(output::kChunk + 9);
  const auto chosen = call_later("native:save-plotweave-backup", json::Array{choose_step(bytes.size())});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  EXPECT_EQ(desktop().shown(window_id())->kind, "save-backup");
  EXPECT_EQ(desktop().shown(window_id())->name, "plotweave-board-backup.json");
  // A second save while the panel is open.
  EXPECT_EQ(save(choose_step(1))->text, output::kBusy);
  EXPECT_FALSE(chosen->settled);
  // Closing the chooser with a path settles the pending choose; its answer is a token string that
  // the later steps use as their id.
  ASSERT_TRUE(desktop().close_chooser(window_id(), folder_ / "mine.json"));
  ASSERT_TRUE(settle(*chosen));
  ASSERT_TRUE(chosen->ok) << chosen->text;
  const std::string token(json::read(chosen->text)->as_string());
  ASSERT_EQ(token.size(), 32u);

  // Each append carries its chunk's offset and text, and each one answers null.
  for (const Chunk& c : chunks_of(bytes)) {
    const auto appended = save(json::Array{"append", token, c.offset, json::String(c.text)});
    EXPECT_EQ(appended->text, "null");
  }
  // Finish answers true. A cancel after finish answers null, just as a cancel of an unknown id
  // does.
  EXPECT_EQ(save(json::Object{{"kind", "finish"}, {"id", token}})->text, "true");
  EXPECT_EQ(save(json::Object{{"kind", "cancel"}, {"id", token}})->text, "null");
  // The file holds exactly the sent bytes and is the only entry in the folder.
  EXPECT_EQ(read_file(folder_ / "mine.json"), bytes);
  EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{"mine.json"});
  expect_one_reply_each();
}

TEST_F(BackupHostCalls, BadInputIsAnsweredOnceWithItsSentence) {
  // The sentences are copied into strings so the cases can hold them next to literal answers such
  // as "null".
  const std::string invalid(kRequestInvalid), name(kNameInvalid), expired(output::kExpired);
  struct Case {
    json::Array args;
    std::string answer;
  } cases[] = {
      {{}, invalid},
      {{choose_step(1), choose_step(1)}, invalid},
      {{step(R"({"kind":"choose","name":"plotweave-a-backup.json","size":1,"path":"/tmp/x.json"})")}, invalid},
      {{step(R"({"kind":"begin","size":1})")}, invalid},
      {{step(R"({"kind":"choose","name":"plotweave-a b-backup.json","size":1})")}, name},
      {{step(R"({"kind":"choose","name":"plotweave-a-backup.json","size":0})")}, name},
      {{step(R"({"kind":"choose","name":"plotweave-a-backup.json","size":50331649})")}, name},
      {{step(R"({"kind":"append","id":"0123456789abcdef0123456789abcdef","offset":0,"base64url":"AA"})")}, expired},
      {{step(R"({"kind":"finish","id":"nope"})")}, expired},
      {{step(R"({"kind":"cancel","id":"nope"})")}, "null"},
  };
  // The whole args array is sent as it stands. No args, two steps, an extra path key or an unknown
  // kind give the invalid sentence. A bad name or an out-of-range size gives the name sentence.
  // Unknown ids for append and finish give expired, but cancel of an unknown id gives null.
  for (const Case& c : cases) {
    const auto answer = call("native:save-plotweave-backup", c.args);
    EXPECT_EQ(answer->text, c.answer) << json::write(json::Value(c.args));
  }
  // None of these inputs opened a panel.
  EXPECT_FALSE(panel_shown());
  // The import chooser called with an argument answers broker::kNativeUnavailable; this still
  // counts as a call that needs a reply.
  EXPECT_EQ(call("native:choose-plotweave-backup", {1})->text, std::string(broker::kNativeUnavailable));
  expect_one_reply_each();
}

TEST_F(BackupHostCalls, APanelThatGivesNoFileAnswersNullAndEndsTheSave) {
  // Cancelled.
  auto chosen = call_later("native:save-plotweave-backup", json::Array{choose_step(3)});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  // Closing with no path is the cancel case.
  ASSERT_TRUE(desktop().close_chooser(window_id(), std::nullopt));
  ASSERT_TRUE(settle(*chosen));
  EXPECT_EQ(chosen->text, "null");
  // A path that is not UTF-8 counts as none.
  chosen = call_later("native:save-plotweave-backup", json::Array{choose_step(3)});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  ASSERT_TRUE(desktop().close_chooser(window_id(), folder_ / "b\xff.json"));
  ASSERT_TRUE(settle(*chosen));
  EXPECT_EQ(chosen->text, "null");
  // The window already shows another panel: null at once, and the grant is given up.
  const auto folder = call_later("native:choose-project", json::Array{});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  // While another panel is showing, both a save and the import chooser answer null at once rather
  // than busy.
  EXPECT_EQ(save(choose_step(3))->text, "null");
  EXPECT_EQ(call("native:choose-plotweave-backup", {})->text, "null");
  ASSERT_TRUE(desktop().close_chooser(window_id(), std::nullopt));
  // The project chooser is settled so that no panel remains when the next save starts.
  ASSERT_TRUE(settle(*folder));
  // Nothing holds the registry now.
  chosen = call_later("native:save-plotweave-backup", json::Array{choose_step(3)});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  // A chosen path ending in .txt makes the choose answer output::kTransferInvalid, and after all
  // three attempts the folder is still empty.
  ASSERT_TRUE(desktop().close_chooser(window_id(), folder_ / "c.txt"));
  ASSERT_TRUE(settle(*chosen));
  EXPECT_EQ(chosen->text, output::kTransferInvalid);
  EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{});
  expect_one_reply_each();
}

TEST_F(BackupHostCalls, APageLoadEndsTheSaveAndThePanelsLateAnswerFindsItExpired) {
  auto chosen = call_later("native:save-plotweave-backup", json::Array{choose_step(3)});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  // A page load while the panel is open ends the pending save, so the panel's later answer finds
  // no save and answers expired.
  platform().load(shell_id(), QM_LOAD_STARTED, "vremo://localhost/vremo.html");
  ASSERT_TRUE(desktop().close_chooser(window_id(), folder_ / "a.json"));
  ASSERT_TRUE(settle(*chosen));
  EXPECT_EQ(chosen->text, output::kExpired);

  // A save being written loses its files.
  chosen = call_later("native:save-plotweave-backup", json::Array{choose_step(3)});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  ASSERT_TRUE(desktop().close_chooser(window_id(), folder_ / "a.json"));
  ASSERT_TRUE(settle(*chosen));
  const std::string token(json::read(chosen->text)->as_string());
  // Right after a successful choose, one file already exists in the folder, before any append.
  EXPECT_EQ(entries(folder_.path()).size(), 1u);
  platform().load(shell_id(), QM_LOAD_STARTED, "vremo://localhost/vremo.html");
  // The page load removes that file, and its token then answers expired on finish.
  EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{});
  EXPECT_EQ(save(json::Array{"finish", token})->text, output::kExpired);
  expect_one_reply_each();
}

TEST_F(BackupHostCalls, TheImportPanelAnswersThePathOrNull) {
  auto chosen = call_later("native:choose-plotweave-backup", json::Array{});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  // The import panel reports kind "open-backup", where the save panel reports "save-backup".
  EXPECT_EQ(desktop().shown(window_id())->kind, "open-backup");
  // One panel at a time: a save asked for meanwhile gives up at once.
  EXPECT_EQ(save(choose_step(3))->text, "null");
  ASSERT_TRUE(desktop().close_chooser(window_id(), std::string("/home/d/board.json")));
  ASSERT_TRUE(settle(*chosen));
  // The answer is the chosen path as a JSON string, unchanged.
  EXPECT_EQ(*json::read(chosen->text), json::Value("/home/d/board.json"));
  chosen = call_later("native:choose-plotweave-backup", json::Array{});
  ASSERT_TRUE(run_until([&] { return panel_shown(); }));
  ASSERT_TRUE(desktop().close_chooser(window_id(), std::nullopt));
  ASSERT_TRUE(settle(*chosen));
  EXPECT_EQ(chosen->text, "null");
  expect_one_reply_each();
}

}  // namespace
}  // namespace qm::shell::board_backup
