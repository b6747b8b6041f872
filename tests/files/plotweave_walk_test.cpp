// Walk recordings: the strict schema as tables of cases, the size bound on the compact form, and
// the walk files on real folders in temporary places (private folder, exclusive names, the body
// with its keys sorted and its numbers as the page wrote them).
#include "files/plotweave_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "backup_files.h"

namespace qm::shell::plotweave_walk {
namespace {

namespace fs = std::filesystem;
using shell::board_backup::testing_support::entries;
using shell::board_backup::testing_support::read_file;
using shell::board_backup::testing_support::TempFolder;
using shell::board_backup::testing_support::write_file;

// On a parse failure the text is reported and an empty Value returned, so the test goes on to its
// own checks.
json::Value parse(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// A walk with one event of every kind and every optional member given.
json::Object walk() {
  // The last event's ms equals durationMs 5000, the limit the case of an event past the duration
  // moves one beyond.
  return parse(R"json({
    "schema": 1, "startedAt": "2026-12-15T07:00:00.000Z", "durationMs": 5000, "project": "/home/u/site",
    "page": "/src/pages/index.astro", "pageSource": "src/pages/index.astro", "truncated": false,
    "events": [
      {"kind": "pointer", "ms": 0, "action": "down", "x": 10, "y": -20, "id": "node-1"},
      {"kind": "source", "ms": 10, "pending": 1, "writing": true, "conflicted": false, "lastWrite": "now"},
      {"kind": "frame", "ms": 20, "nodes": [{"id": "node-1", "path": "0/1", "parent": "root", "viewport": "desktop",
        "tag": "section", "preview": false, "box": [0, 0, 100, 40], "fill": "rgb(255, 255, 255)", "opacity": 0.5}]},
      {"kind": "insert-requested", "ms": 30, "parent": "root", "index": 0, "element": "heading", "id": "node-2",
       "source": {"moduleId": "src/pages/index.astro", "nodeId": "n2", "revision": "r1", "island": "i1",
                  "contentFile": "src/content/a.md", "contentRevision": "c1", "section": 3}},
      {"kind": "insert-confirmed", "ms": 40, "parent": "root", "index": 0, "element": "heading"},
      {"kind": "insert-rejected", "ms": 50, "parent": "root", "index": 1, "element": "heading", "id": null,
       "source": null},
      {"kind": "insert-cancelled", "ms": 5000, "parent": "root", "index": 2, "element": "image"}
    ]})json")
      .as_object();
}

// These helpers reach into walk(): event 2 is the frame with its node and event 3 the
// insert-requested with its source, and the changes are made through the references they return.
json::Object& event(json::Object& w, std::size_t i) { return w["events"].as_array()[i].as_object(); }
json::Object& node(json::Object& w) { return event(w, 2)["nodes"].as_array()[0].as_object(); }
json::Object& source(json::Object& w) { return event(w, 3)["source"].as_object(); }

// The pointer event carries no id, which the object form lets it omit.
json::Value pointer_event(std::uint64_t ms) {
  return parse(R"({"kind":"pointer","ms":)" + std::to_string(ms) + R"(,"action":"move","x":1,"y":2})");
}

TEST(WalkSchema, EachLimitAtAndPastItsBound) {
  using Change = std::function<void(json::Object&)>;
  std::string euro;
  // 22 three-byte characters make 66 bytes, so the startedAt case below is refused by its byte
  // length, past 64, though it has only 22 characters.
  for (int i = 0; i < 22; ++i) euro += "\xe2\x82\xac";
  const struct {
    const char* what;
    Change change;
    bool accepted;
  } cases[] = {
      {"as given", [](json::Object&) {}, true},
      {"schema 2", [](json::Object& w) { w["schema"] = 2; }, false},
      {"schema 256", [](json::Object& w) { w["schema"] = 256; }, false},
      {"schema 1.0", [](json::Object& w) { w["schema"] = 1.0; }, false},
      {"startedAt of 64 bytes", [](json::Object& w) { w["startedAt"] = std::string(64, 't'); }, true},
      {"startedAt of 65 bytes", [](json::Object& w) { w["startedAt"] = std::string(65, 't'); }, false},
      {"startedAt of 22 three-byte characters", [&](json::Object& w) { w["startedAt"] = euro; }, false},
      {"project of 1024 bytes", [](json::Object& w) { w["project"] = std::string(1024, 'p'); }, true},
      {"page of 1025 bytes", [](json::Object& w) { w["page"] = std::string(1025, 'p'); }, false},
      {"pageSource of 2048 bytes", [](json::Object& w) { w["pageSource"] = std::string(2048, 's'); }, true},
      {"pageSource of 2049 bytes", [](json::Object& w) { w["pageSource"] = std::string(2049, 's'); }, false},
      {"pageSource null", [](json::Object& w) { w["pageSource"] = nullptr; }, true},
      {"pageSource absent", [](json::Object& w) { w.erase("pageSource"); }, true},
      {"truncated absent", [](json::Object& w) { w.erase("truncated"); }, false},
      {"truncated null", [](json::Object& w) { w["truncated"] = nullptr; }, false},
      {"durationMs negative", [](json::Object& w) { w["durationMs"] = -1; }, false},
      {"durationMs the largest", [](json::Object& w) { w["durationMs"] = UINT64_MAX; }, true},
      {"a tab in the project", [](json::Object& w) { w["project"] = "a\tb"; }, false},
      {"a line feed in the page", [](json::Object& w) { w["page"] = "a\nb"; }, false},
      {"U+007F in a node's fill", [](json::Object& w) { node(w)["fill"] = "red\x7f"; }, false},
      {"U+0085 in a source's contentFile", [](json::Object& w) { source(w)["contentFile"] = "a\xc2\x85.md"; }, false},
      {"U+009F in a pointer's id", [](json::Object& w) { event(w, 0)["id"] = "\xc2\x9f"; }, false},
      {"U+00A0 in a node's fill", [](json::Object& w) { node(w)["fill"] = "a\xc2\xa0" "b"; }, true},
      {"an empty text", [](json::Object& w) { w["project"] = ""; }, true},
      {"480 events", [](json::Object& w) { w["events"] = json::Array(480, pointer_event(1)); }, true},
      {"481 events", [](json::Object& w) { w["events"] = json::Array(481, pointer_event(1)); }, false},
      {"an event past the duration", [](json::Object& w) { event(w, 6)["ms"] = 5001; }, false},
      {"x of -1000000", [](json::Object& w) { event(w, 0)["x"] = -1'000'000; }, true},
      {"x of 1000001", [](json::Object& w) { event(w, 0)["x"] = 1'000'001; }, false},
      {"y of 2147483648", [](json::Object& w) { event(w, 0)["y"] = 2147483648LL; }, false},
      {"x of 1.5", [](json::Object& w) { event(w, 0)["x"] = 1.5; }, false},
      {"an unknown action", [](json::Object& w) { event(w, 0)["action"] = "hover"; }, false},
      {"an action as an object", [](json::Object& w) { event(w, 0)["action"] = parse(R"({"down":null})"); }, false},
      {"an unknown kind", [](json::Object& w) { event(w, 0)["kind"] = "scroll"; }, false},
      {"pending of 100000", [](json::Object& w) { event(w, 1)["pending"] = 100'000; }, true},
      {"pending of 100001", [](json::Object& w) { event(w, 1)["pending"] = 100'001; }, false},
      {"lastWrite of 65 bytes", [](json::Object& w) { event(w, 1)["lastWrite"] = std::string(65, 'w'); }, false},
      {"16 nodes", [](json::Object& w) { event(w, 2)["nodes"] = json::Array(16, json::Value(node(w))); }, true},
      {"17 nodes", [](json::Object& w) { event(w, 2)["nodes"] = json::Array(17, json::Value(node(w))); }, false},
      {"a box of width 0", [](json::Object& w) { node(w)["box"] = parse("[0,0,0,40]"); }, false},
      {"a box of height 0", [](json::Object& w) { node(w)["box"] = parse("[0,0,10,0]"); }, false},
      {"a box at negative places", [](json::Object& w) { node(w)["box"] = parse("[-5,-5,1,1]"); }, true},
      {"a box of three", [](json::Object& w) { node(w)["box"] = parse("[0,0,10]"); }, false},
      {"a box of five", [](json::Object& w) { node(w)["box"] = parse("[0,0,10,10,1]"); }, false},
      {"opacity 1 as an integer", [](json::Object& w) { node(w)["opacity"] = 1; }, true},
      {"opacity 0.0", [](json::Object& w) { node(w)["opacity"] = 0.0; }, true},
      {"opacity 1.0000001", [](json::Object& w) { node(w)["opacity"] = 1.0000001; }, false},
      {"opacity -0.0001", [](json::Object& w) { node(w)["opacity"] = -0.0001; }, false},
      {"a node without its tag", [](json::Object& w) { node(w).erase("tag"); }, false},
      {"a node path of 257 bytes", [](json::Object& w) { node(w)["path"] = std::string(257, 'p'); }, false},
      {"an index of 100000", [](json::Object& w) { event(w, 3)["index"] = 100'000; }, true},
      {"an index of 100001", [](json::Object& w) { event(w, 3)["index"] = 100'001; }, false},
      {"a section of 100001", [](json::Object& w) { source(w)["section"] = 100'001; }, false},
      {"an element of 65 bytes", [](json::Object& w) { event(w, 4)["element"] = std::string(65, 'e'); }, false},
      {"a source without its revision", [](json::Object& w) { source(w).erase("revision"); }, false},
      {"an unknown member of the walk", [](json::Object& w) { w["name"] = "walk"; }, false},
      {"an unknown member of an event", [](json::Object& w) { event(w, 0)["pressure"] = 1; }, false},
      {"an unknown member of a node", [](json::Object& w) { node(w)["color"] = "red"; }, false},
      {"an unknown member of a source", [](json::Object& w) { source(w)["line"] = 1; }, false},
      {"an event as an array, kind first",
       [](json::Object& w) { w["events"].as_array()[0] = parse(R"(["pointer",0,"up",1,2,null])"); }, true},
      {"an event array without its optional member",
       [](json::Object& w) { w["events"].as_array()[0] = parse(R"(["pointer",0,"up",1,2])"); }, false},
      {"a node as an array",
       [](json::Object& w) {
         event(w, 2)["nodes"] = parse(R"([[null,null,null,null,"div",true,[0,0,1,1],"red",1]])");
       },
       true},
  };
  // Each case starts from a fresh walk() so that its one change is the only one checked.
  for (const auto& c : cases) {
    json::Object w = walk();
    c.change(w);
    EXPECT_EQ(valid(w), c.accepted) << c.what;
  }
  // The walk itself as an array of all its members, and what is not a walk at all.
  EXPECT_TRUE(valid(parse(R"([1,"t",0,"p","q",null,true,[]])")));
  EXPECT_FALSE(valid(parse(R"([1,"t",0,"p","q",true,[]])")));
  for (const char* other : {R"("walk")", "1", "null", "true"}) EXPECT_FALSE(valid(parse(other))) << other;
}

TEST(WalkSchema, ThePageSourceRule) {
  // pageSource may be null or up to 2048 bytes of UTF-8 with no NUL byte.
  EXPECT_TRUE(optional(std::nullopt));
  EXPECT_TRUE(optional(std::string(2048, 'a')));
  EXPECT_FALSE(optional(std::string(2049, 'a')));
  EXPECT_FALSE(optional(std::string_view("a\0b", 3)));
  EXPECT_FALSE(optional("\xff"));
}

// A store in a temporary folder.
class WalkStore : public ::testing::Test {
 public:
  std::shared_ptr<const Store> store(std::optional<std::uint32_t> build = std::nullopt) const {
    // A new Store over the current root_ is made per call, so a test that changes root_ gets the
    // new root on its next record.
    return std::make_shared<const Store>(Store{root_, build});
  }
  // One recording as the page sends it: the walk's text is the request's only argument.
  Result<json::Value> record(const std::string& walk_text, std::optional<std::uint32_t> build = std::nullopt) {
    // The walk text wrapped in brackets is the one-argument request; receive gets both the parsed
    // arguments and the request text.
    const std::string request = "[" + walk_text + "]";
    return receive(store(build), parse(request).as_array(), request);
  }
  // Paths are compared canonically because the answers report the store folder with every link
  // resolved.
  std::string folder() const { return fs::canonical(temp_.path()).string() + "/store/plotweave-walks"; }

  TempFolder temp_;
  // root_ names a folder not made yet, so a test can check that nothing at all was created.
  std::string root_ = temp_ / "store";
};

TEST_F(WalkStore, TheAnswersWithAndWithoutAStore) {
  const json::Value valid_walk = walk();
  const json::Array none, one{valid_walk}, two{valid_walk, valid_walk};
  const std::string text = json::write(valid_walk);
  struct Case {
    bool with_store;
    const json::Array& args;
    std::optional<std::string> value;  // the answer's JSON, or none for the sentence
    std::string_view sentence;
  } cases[] = {
      {false, none, "false", {}},
      {false, one, std::nullopt, kUnavailable},
      {false, two, std::nullopt, kUnavailable},
      {true, none, "true", {}},
      {true, two, std::nullopt, kUnavailable},
  };
  for (const Case& c : cases) {
    // A null store stands for no store at all, and any argument then answers kUnavailable.
    const auto answer = receive(c.with_store ? store() : nullptr, c.args, json::write(json::Value(c.args)));
    ASSERT_EQ(answer.has_value(), c.value.has_value());
    if (answer) {
      EXPECT_EQ(json::write(*answer), *c.value);
    } else {
      EXPECT_EQ(answer.error(), c.sentence);
    }
  }
  for (const char* other : {R"("walk")", "7", "null", "[]", "{}"}) {
    const auto answer = record(other);
    ASSERT_FALSE(answer.has_value()) << other;
    EXPECT_EQ(answer.error(), kInvalid) << other;
  }
  // Nothing was written for any of them, not even the store's folder.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(WalkStore, AWalkIsKeptWithSortedKeysAndItsNumbersAsWritten) {
  const std::string sent =
      R"({"truncated":true,"schema":1,"startedAt":"t","durationMs":100,"project":"p","page":"q",)"
      R"("pageSource":null,"events":[{"y":-7,"x":0,"kind":"pointer","ms":100,"action":"up"},)"
      R"({"kind":"frame","ms":0,"nodes":[{"tag":"div","preview":true,"box":[0,0,1,1],"fill":"red","opacity":0.10},)"
      R"({"tag":"p","preview":false,"box":[0,0,1,1],"fill":"\u00e9","opacity":-0},)"
      R"({"tag":"b","preview":false,"box":[0,0,1,1],"fill":"","opacity":1E0}]}]})";
  // Numbers written as floats are not integers, however they are spelled.
  for (const char* integer : {R"("ms":1e2)", R"("ms":100.0)"}) {
    std::string refused = sent;
    // The first match of "ms":100, 8 characters, is in the pointer event, since "durationMs":100
    // has a capital M.
    refused.replace(refused.find(R"("ms":100)"), 8, integer);
    const auto answer = record(refused, 7);
    ASSERT_FALSE(answer.has_value()) << integer;
    EXPECT_EQ(answer.error(), kInvalid);
  }
  EXPECT_FALSE(fs::exists(root_));

  const auto answer = record(sent, 7);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const json::Object& o = answer->as_object();
  ASSERT_EQ(o.size(), 2u);
  const std::string id(o.at("id").as_string());
  // The id is a positive number, this process's id and a counter starting at 0, joined by dashes;
  // the answer holds only the id and the path.
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]*-" + std::to_string(::getpid()) + "-(0|[1-9][0-9]*)")))
      << id;
  const std::string path(o.at("path").as_string());
  EXPECT_EQ(path, folder() + "/walk-" + id + ".json");
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"walk-" + id + ".json"});
  EXPECT_EQ(read_file(path),
            R"({"build":"00007","id":")" + id + R"(","stage":"webview","walk":{"durationMs":100,"events":[)"
            R"({"action":"up","kind":"pointer","ms":100,"x":0,"y":-7},{"kind":"frame","ms":0,"nodes":[)"
            R"({"box":[0,0,1,1],"fill":"red","opacity":0.10,"preview":true,"tag":"div"},)"
            R"({"box":[0,0,1,1],"fill":"é","opacity":-0,"preview":false,"tag":"p"},)"
            R"({"box":[0,0,1,1],"fill":"","opacity":1E0,"preview":false,"tag":"b"}]}],)"
            R"("page":"q","pageSource":null,"project":"p","schema":1,"startedAt":"t","truncated":true}})"
            "\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  // The store folder is private to its owner and each walk file readable and writable by its owner
  // only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WalkStore, TheBuildNumberIsPaddedOrNullAndTheRootMayBeReachedThroughALink) {
  const std::string walk_text = json::write(walk());
  const struct {
    std::optional<std::uint32_t> build;
    std::string written;
  } cases[] = {{std::nullopt, "null"}, {0, R"("00000")"}, {123456, R"("123456")"}, {UINT32_MAX, R"("4294967295")"}};
  fs::create_directory_symlink(temp_.path(), temp_ / "link");
  // The root is reached through a link and two folders that do not exist yet; the reported path
  // resolves the link.
  root_ = temp_ / "link/store/nested";
  for (const auto& c : cases) {
    const auto answer = record(walk_text, c.build);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string path(answer->as_object().at("path").as_string());
    EXPECT_TRUE(path.starts_with(fs::canonical(temp_.path()).string() + "/store/nested/plotweave-walks/walk-")) << path;
    EXPECT_TRUE(read_file(path).starts_with(R"({"build":)" + c.written + R"(,"id":")")) << path;
  }
}

TEST_F(WalkStore, RecordingsOfOneMomentGetTheirOwnFiles) {
  const std::string walk_text = json::write(walk());
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const auto answer = record(walk_text);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ids.insert(std::string(answer->as_object().at("id").as_string()));
  }
  // Twenty recordings in quick succession still get twenty distinct ids and files.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(entries(folder()).size(), 20u);
}

// The compact form, not the text as sent, is what the bound measures.
TEST_F(WalkStore, TheCompactFormMayHoldExactlyTheBound) {
  json::Object w = walk();
  json::Array& events = w["events"].as_array();
  const auto size = [&] { return json::write(json::Value(w)).size(); };
  const auto with_id = [](std::size_t n) {
    json::Value e = pointer_event(0);
    e.as_object()["id"] = std::string(n, 'i');
    return e;
  };
  // The overhead is a pointer event with an empty id plus the comma before it, as walk() already
  // has events; an id of n bytes then adds overhead + n to the compact size.
  const std::size_t overhead = json::write(with_id(0)).size() + 1;  // and its comma
  while (size() + overhead + 1024 < kMaxCompactBytes) events.push_back(with_id(1024));
  // The last id takes exactly the room left, so the compact size lands on kMaxCompactBytes.
  events.push_back(with_id(kMaxCompactBytes - size() - overhead));
  ASSERT_EQ(size(), kMaxCompactBytes);
  std::string text = json::write(json::Value(w));
  // White space the compact form drops.
  text.insert(1, "  \n ");
  const auto kept = record(text);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // One more ASCII byte in the project puts the compact form one byte past the bound.
  w["project"] = std::string(w["project"].as_string()) + "x";
  const auto refused = record(json::write(json::Value(w)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kInvalid);
}

TEST_F(WalkStore, AStoreFolderThatIsNotPrivateAndOursIsNeverUsed) {
  TempFolder outside;
  const std::string walk_text = json::write(walk());
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a link to a folder", [&](const std::string& at) { fs::create_directory_symlink(outside.path(), at); }},
      {"a regular file", [](const std::string& at) { write_file(at, "walks"); }},
      {"a folder others may read",
       [](const std::string& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0755);
       }},
      {"a folder its group may enter",
       [](const std::string& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0710);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty root so the previous case's folder or link is gone.
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string at = root_ + "/plotweave-walks";
    c.make(at);
    const auto answer = record(walk_text);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kNotSaved);
    // Nothing reaches the folder outside through the link, and a real folder at the name stays
    // empty.
    EXPECT_TRUE(entries(outside.path()).empty());
    if (fs::is_directory(at) && !fs::is_symlink(at)) {
      EXPECT_TRUE(entries(at).empty());
    }
  }
  // A private folder of ours that is already there is used as it is.
  fs::remove_all(root_);
  fs::create_directories(root_ + "/plotweave-walks");
  ::chmod((root_ + "/plotweave-walks").c_str(), 0700);
  EXPECT_TRUE(record(walk_text).has_value());
}

TEST_F(WalkStore, AFileAtEitherNameIsNeverReplacedOrFollowed) {
  // The page compares the sentence byte for byte, typographic apostrophe included.
  EXPECT_EQ(kNotSaved, "The Walk could not be saved in Desktop\xe2\x80\x99s local storage.");
  const Store kept{root_, std::nullopt};
  // A stamp's id is its three numbers joined by dashes, and the file names below are built from
  // it.
  const Stamp stamp{1'765'000'000'000'000'000, 42, 7};
  ASSERT_EQ(stamp.id(), "1765000000000000000-42-7");
  // Retaining an empty walk under a throwaway stamp creates the private folder before the name
  // tests.
  ASSERT_TRUE(retain(kept, "{}", Stamp{1, 1, 1}).has_value());  // the folder is there
  const std::string final_name = folder() + "/walk-1765000000000000000-42-7.json";
  const std::string temporary = folder() + "/.walk-1765000000000000000-42-7.tmp";

  write_file(final_name, "earlier walk");
  // An existing file at the final name makes retain fail, keeps that file and leaves no temporary
  // behind.
  EXPECT_FALSE(retain(kept, "{}", stamp).has_value());
  EXPECT_EQ(read_file(final_name), "earlier walk");
  EXPECT_FALSE(fs::exists(temporary));
  fs::remove(final_name);

  // A link at the temporary name is not followed, and not removed either: it was not ours.
  const std::string target = temp_ / "target";
  write_file(target, "not a walk");
  fs::create_symlink(target, temporary);
  // The link at the temporary name makes retain fail without writing through it; the test removes
  // the link itself.
  EXPECT_FALSE(retain(kept, "{}", stamp).has_value());
  EXPECT_EQ(read_file(target), "not a walk");
  EXPECT_FALSE(fs::exists(final_name));
  fs::remove(temporary);

  const auto written = retain(kept, "{}", stamp);
  ASSERT_TRUE(written.has_value()) << written.error();
  // The stored body wraps the walk text with build null, the stamp's id and stage webview, and
  // ends with a line feed.
  EXPECT_EQ(read_file(final_name), R"({"build":null,"id":"1765000000000000000-42-7","stage":"webview","walk":{}})" "\n");
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace qm::shell::plotweave_walk
