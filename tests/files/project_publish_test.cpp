// Publishing a generated project on real folders in temporary places: the project leaves its
// staging folder for the parent under its final name, and every folder swapped, moved, linked or
// opened up since the service named it stops the move with nothing changed on disk.
#include "files/project_publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "backup_files.h"
#include "file_identity.h"

namespace qm::broker::project_publish {
namespace {

namespace fs = std::filesystem;
using shell::board_backup::testing_support::entries;
using shell::board_backup::testing_support::read_file;
using shell::board_backup::testing_support::TempFolder;
using shell::board_backup::testing_support::write_file;

// A staging folder name that stage_name accepts: the prefix followed by six ASCII letters or
// digits.
constexpr const char* kStage = ".quillmere-create-a1B2c3";

// Reduces the test helper's identity to the device and inode pair that publication arguments
// carry.
Identity identity_of(const std::string& path) {
  const auto id = testing_support::identity(path);
  return {id.device, id.inode};
}

// Writes an identity in its object form; the reader also accepts a two-element [dev, ino] array,
// as the cases below show.
json::Value identity_value(Identity id) {
  json::Object o;
  o["dev"] = id.device;
  o["ino"] = id.inode;
  return o;
}

// Builds the full publication argument with all six keys, in the object form publish reads.
json::Value publication(const std::string& parent, Identity parent_id, const std::string& stage, Identity stage_id,
                        Identity project_id, const std::string& slug) {
  json::Object o;
  o["parent"] = json::String(parent);
  o["parentIdentity"] = identity_value(parent_id);
  o["stage"] = json::String(stage);
  o["stageIdentity"] = identity_value(stage_id);
  o["projectIdentity"] = identity_value(project_id);
  o["slug"] = json::String(slug);
  return o;
}

// Accepted slugs are 1 to 63 characters of lower-case ASCII letters, digits and single inner
// hyphens; con, prn, aux, nul, com0 to com9 and lpt1 are refused, while longer words that begin
// with them pass.
TEST(PublicationNames, TheSlugRule) {
  const struct {
    std::string slug;
    bool accepted;
  } cases[] = {
      {"site", true},          {"my-site-2", true},      {"a", true},
      {std::string(63, 'a'), true},  {std::string(64, 'a'), false},
      {"", false},             {"-site", false},         {"site-", false},
      {"my--site", false},     {"Site", false},          {"my_site", false},
      {"my.site", false},      {"my site", false},       {"caf\xc3\xa9", false},
      {"con", false},          {"prn", false},           {"aux", false},
      {"nul", false},          {"com0", false},          {"com9", false},
      {"lpt1", false},         {"com", true},            {"lpt", true},
      {"com10", true},         {"lpt12", true},          {"console", true},
      {"nul-1", true},         {"comx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.slug), c.accepted) << c.slug;
}

TEST(PublicationNames, TheStagingFolderName) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {".quillmere-create-a1B2c3", true},  {".quillmere-create-ZZZZZZ", true},
      {".quillmere-create-a1B2c", false},  {".quillmere-create-a1B2c3d", false},
      {".quillmere-create-a1-2c3", false}, {".quillmere-create-a1_2c3", false},
      {".quillmere-create-a1.2c3", false}, {".quillmere-create-a1\xc3\xa9" "c3", false},
      {"_quillmere-create-a1B2c3", false}, {".quillmere-create--a1B2c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_name(c.name), c.accepted) << c.name;
}

// Parent must be absolute, not "/", at most 4096 bytes and NUL-free; dev may run from -(2^53-1) to
// 2^53-1, ino from 1 to 2^53-1, whole numbers only; an array form of exactly six items is
// accepted, and extra, missing or wrongly shaped members are refused.
TEST(PublicationNames, TheArgumentIsReadStrictly) {
  const std::string longest = "/" + std::string(4095, 'p');
  const std::string good_identity = R"({"dev":1,"ino":2})";
  // Builds argument text with only the parent and its identity varying, and the project identity
  // written as an array.
  const auto text = [&](const std::string& parent, const std::string& dev, const std::string& ino) {
    std::string out = R"({"parent":)";
    json::write_string(out, parent);
    out += R"(,"parentIdentity":{"dev":)" + dev + R"(,"ino":)" + ino + R"(},"stage":".quillmere-create-a1B2c3",)";
    out += R"("stageIdentity":)" + good_identity + R"(,"projectIdentity":[1,3],"slug":"site"})";
    return out;
  };
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {text("/home/u", "1", "1"), true},
      {text(longest, "1", "1"), true},
      {text(longest + "p", "1", "1"), false},
      {text("/", "1", "1"), false},
      {text("home/u", "1", "1"), false},
      {text(std::string("/home\0u", 7), "1", "1"), false},
      {text("/home/u", "-9007199254740991", "9007199254740991"), true},
      {text("/home/u", "9007199254740991", "1"), true},
      {text("/home/u", "-9007199254740992", "1"), false},
      {text("/home/u", "9007199254740992", "1"), false},
      {text("/home/u", "1", "0"), false},
      {text("/home/u", "1", "9007199254740992"), false},
      {text("/home/u", "1", "-1"), false},
      {text("/home/u", "1.0", "1"), false},
      {R"(["/home/u",[1,1],".quillmere-create-a1B2c3",[1,2],{"dev":1,"ino":3},"site"])", true},
      {R"(["/home/u",[1,1],".quillmere-create-a1B2c3",[1,2],[1,3]])", false},
      {R"(["/home/u",[1,1],".quillmere-create-a1B2c3",[1,2],[1,3],"site",null])", false},
      {R"({"parent":"/home/u","parentIdentity":[1,1],"stage":".quillmere-create-a1B2c3","stageIdentity":[1,2],)"
       R"("projectIdentity":[1,3],"slug":"site","name":"Site"})", false},
      {R"({"parent":"/home/u","parentIdentity":[1,1],"stage":".quillmere-create-a1B2c3","stageIdentity":[1,2],)"
       R"("projectIdentity":[1,3]})", false},
      {R"({"parent":"/home/u","parentIdentity":{"dev":1,"ino":1,"gen":0},"stage":".quillmere-create-a1B2c3",)"
       R"("stageIdentity":[1,2],"projectIdentity":[1,3],"slug":"site"})", false},
      {R"({"parent":"/home/u","parentIdentity":[1],"stage":".quillmere-create-a1B2c3","stageIdentity":[1,2],)"
       R"("projectIdentity":[1,3],"slug":"site"})", false},
      {R"({"parent":"/home/u","parentIdentity":[1,1],"stage":".quillmere-create-a1B2c3","stageIdentity":[1,2],)"
       R"("projectIdentity":[1,3],"slug":"Site"})", false},
      {R"({"parent":"/home/u","parentIdentity":[1,1],"stage":".quillmere-create-a1B2c","stageIdentity":[1,2],)"
       R"("projectIdentity":[1,3],"slug":"site"})", false},
      {"null", false},
      {R"("/home/u")", false},
  };
  // Every case must parse as JSON; it counts as accepted only if Publication::read succeeds and
  // the result is valid.
  for (const auto& c : cases) {
    const auto value = json::read(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    const auto read = Publication::read(*value);
    EXPECT_EQ(read.has_value() && read->valid(), c.accepted) << c.text;
    if (!c.accepted) {
      // Refused before any folder is looked at, with the one sentence.
      const auto answer = publish(*value);
      ASSERT_FALSE(answer.has_value()) << c.text;
      EXPECT_EQ(answer.error(), kChanged) << c.text;
    }
  }
}

// A parent folder holding a staging folder of mode 0700 with the generated project in it.
class Publishing : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    make_tree(temp_ / "parent");
  }

  // Records each folder's device and inode after creating it, so requests name exactly these
  // folders; the chmod sets the staging folder to 0700 whatever the process umask is.
  void make_tree(const std::string& parent) {
    parent_ = parent;
    stage_ = parent + "/" + kStage;
    project_ = stage_ + "/site";
    fs::create_directories(project_);
    ASSERT_EQ(::chmod(stage_.c_str(), 0700), 0);
    write_file(project_ + "/astro.config.mjs", "export default {};\n");
    parent_id_ = identity_of(parent_);
    stage_id_ = identity_of(stage_);
    project_id_ = identity_of(project_);
  }

  // Always sends the identities recorded by make_tree, while the spelling of the parent path may
  // differ from the one used to build it.
  json::Value request(const std::string& parent, const std::string& slug = "site") const {
    return publication(parent, parent_id_, kStage, stage_id_, project_id_, slug);
  }
  json::Value request() const { return request(parent_); }

  // The project is still where it was, untouched.
  void expect_unmoved() const {
    // An unchanged inode shows that the same folder is still at project_, not one recreated there.
    EXPECT_EQ(identity_of(project_).inode, project_id_.inode);
    EXPECT_EQ(read_file(project_ + "/astro.config.mjs"), "export default {};\n");
  }

  TempFolder temp_;
  std::string parent_, stage_, project_;
  Identity parent_id_, stage_id_, project_id_;
};

// The moved folder keeps its inode, so it was renamed into place, not copied; the emptied staging
// folder stays in the parent.
TEST_F(Publishing, TheProjectLeavesTheStagingFolderForTheParentUnderItsName) {
  const auto done = publish(request());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(entries(parent_), (std::vector<std::string>{kStage, "site"}));
  EXPECT_TRUE(entries(stage_).empty());
  const Identity moved = identity_of(parent_ + "/site");
  EXPECT_EQ(moved.inode, project_id_.inode);
  EXPECT_EQ(read_file(parent_ + "/site/astro.config.mjs"), "export default {};\n");
  // A second publication finds nothing to move.
  const auto again = publish(request());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), kChanged);
}

TEST_F(Publishing, RepeatedAndTrailingSeparatorsInTheParentDoNotMatter) {
  // Names the same parent with a doubled separator and a trailing slash.
  const std::string spelled = temp_.path() + "//parent/";
  const auto done = publish(request(spelled));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(fs::is_directory(parent_ + "/site"));
}

TEST_F(Publishing, SomethingUnderTheNameInTheParentIsNeverReplaced) {
  // Both a folder and a plain file under the slug are refused with kNameTaken, leaving their
  // contents alone; remove_all clears the name for the next iteration.
  for (const bool folder : {true, false}) {
    const std::string taken = parent_ + "/site";
    if (folder) {
      fs::create_directory(taken);
      write_file(taken + "/mine.txt", "mine");
    } else {
      write_file(taken, "mine");
    }
    const auto answer = publish(request());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kNameTaken);
    EXPECT_EQ(read_file(folder ? taken + "/mine.txt" : taken), "mine");
    expect_unmoved();
    EXPECT_EQ(entries(stage_), std::vector<std::string>{"site"});
    fs::remove_all(taken);
  }
}

// Each case changes the folders after the service named them; the publication is refused with
// the changed sentence and the project stays in its staging folder.
TEST_F(Publishing, FoldersChangedSinceTheServiceNamedThemStopTheMove) {
  // Lambdas capture this folder by reference to place moved folders and links outside the tree.
  TempFolder elsewhere;
  const struct {
    const char* what;
    std::function<json::Value(Publishing&)> change;
  } cases[] = {
      {"the staging folder is not private",
       [](Publishing& t) {
         ::chmod(t.stage_.c_str(), 0755);
         return t.request();
       }},
      {"the staging folder is open to its group",
       [](Publishing& t) {
         ::chmod(t.stage_.c_str(), 0750);
         return t.request();
       }},
      {"the staging folder is replaced by a link to it",
       [&](Publishing& t) {
         const std::string moved = elsewhere / "stage";
         fs::rename(t.stage_, moved);
         fs::create_directory_symlink(moved, t.stage_);
         // stage_ and project_ are pointed at the real location so expect_unmoved checks where the
         // project now is, while the request still names the link's path.
         t.stage_ = moved;
         t.project_ = moved + "/site";
         return t.request();
       }},
      {"the project folder is replaced by a link to it",
       [&](Publishing& t) {
         const std::string moved = elsewhere / "site";
         fs::rename(t.project_, moved);
         fs::create_directory_symlink(moved, t.project_);
         t.project_ = moved;
         return t.request();
       }},
      {"the project folder is replaced by another of the same name",
       [](Publishing& t) {
         // The new empty folder takes the project's name with a different inode than the one
         // recorded.
         const std::string kept = t.stage_ + "/kept";
         fs::rename(t.project_, kept);
         fs::create_directory(t.project_);
         t.project_ = kept;
         return t.request();
       }},
      {"the staging folder is replaced by another of the same name",
       [](Publishing& t) {
         // The old staging folder keeps its contents under another name, and a fresh private one
         // with its own site folder takes its place.
         const std::string old = t.parent_ + "/.quillmere-create-old000";
         fs::rename(t.stage_, old);
         fs::create_directories(t.stage_ + "/site");
         ::chmod(t.stage_.c_str(), 0700);
         t.stage_ = old;
         t.project_ = old + "/site";
         return t.request();
       }},
      {"the parent is named through a link to it",
       [&](Publishing& t) {
         // Each of these parent spellings reaches the same folder, yet publish refuses it.
         const std::string link = elsewhere / "linked-parent";
         fs::create_directory_symlink(t.parent_, link);
         return t.request(link);
       }},
      {"the parent is named through a linked folder on the way",
       [&](Publishing& t) {
         const std::string link = elsewhere / "linked-temp";
         fs::create_directory_symlink(t.temp_.path(), link);
         return t.request(link + "/parent");
       }},
      {"the parent path holds a dot part", [](Publishing& t) { return t.request(t.parent_ + "/."); }},
      {"the parent path holds a dot-dot part",
       [](Publishing& t) { return t.request(t.parent_ + "/../parent"); }},
      {"the parent moved away",
       [&](Publishing& t) {
         const std::string moved = elsewhere / "parent";
         // The request is built before the move, so it names a path that no longer exists.
         const auto body = t.request();
         fs::rename(t.parent_, moved);
         t.parent_ = moved;
         t.stage_ = moved + "/" + kStage;
         t.project_ = t.stage_ + "/site";
         return body;
       }},
      {"the parent moved and another took its name and its staging folder",
       [&](Publishing& t) {
         // The staging folder and project are the originals, but the new parent has a different
         // inode from parent_id_.
         const std::string moved = elsewhere / "parent";
         fs::rename(t.parent_, moved);
         fs::create_directory(t.parent_);
         fs::rename(moved + "/" + kStage, t.stage_);
         return t.request();
       }},
      {"an identity names another device",
       [](Publishing& t) {
         Identity other = t.parent_id_;
         // Adding 2^32 keeps the low 32 bits equal, so only a full comparison of the device number
         // tells the two apart.
         other.device += std::int64_t{1} << 32;  // the same low 32 bits
         return publication(t.parent_, other, kStage, t.stage_id_, t.project_id_, "site");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Saved before change runs, because some cases reassign parent_; no site may appear at either
    // location.
    const std::string parent = parent_;
    const auto body = c.change(*this);
    const auto answer = publish(body);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kChanged);
    expect_unmoved();
    EXPECT_FALSE(fs::exists(parent_ + "/site"));
    EXPECT_FALSE(fs::exists(parent + "/site"));
    // A fresh tree for the next case.
    fs::remove_all(temp_.path());
    fs::remove_all(elsewhere.path());
    fs::create_directories(elsewhere.path());
    fs::create_directories(temp_.path());
    make_tree(temp_ / "parent");
  }
}

TEST_F(Publishing, AStagingFolderOnAnotherFileSystemIsRefusedAndNothingMoves) {
  struct stat here {}, shm {};
  ASSERT_EQ(::stat(temp_.path().c_str(), &here), 0);
  ASSERT_EQ(::stat("/dev/shm", &shm), 0);
  // The test needs /dev/shm on a device other than the temporary folder's, or the move would not
  // cross file systems.
  ASSERT_NE(here.st_dev, shm.st_dev) << "/dev/shm is expected on a file system of its own";
  // A writable array, since mkdtemp rewrites the X characters in place with the name it creates.
  char pattern[] = "/dev/shm/qm-publish-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  // The staging folder and its project live on the other file system; the parent names it.
  const std::string stage = other + "/" + kStage;
  fs::create_directories(stage + "/site");
  ::chmod(stage.c_str(), 0700);
  fs::remove_all(stage_);
  // The parent reaches the staging folder through a link of the expected name, and the request
  // carries the real identities from the other file system.
  fs::create_directory_symlink(stage, stage_);
  const auto answer = publish(publication(parent_, parent_id_, kStage, identity_of(stage), identity_of(stage + "/site"),
                                          "site"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kChanged);
  EXPECT_TRUE(fs::is_directory(stage + "/site"));
  EXPECT_FALSE(fs::exists(parent_ + "/site"));
  // The folder under /dev/shm lies outside any TempFolder, so it is removed here.
  fs::remove_all(other);
}

}  // namespace
}  // namespace qm::broker::project_publish
