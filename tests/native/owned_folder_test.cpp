#include "linux/owned_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_identity.h"

namespace qm::owned_folder {
namespace {

namespace fs = std::filesystem;

using testing_support::Identity;
using testing_support::identity;

class OwnedFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qm-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pattern, resolved), nullptr);
    root_ = resolved;
    project_ = root_ + "/projects/site";
    fs::create_directories(project_);
  }
  void TearDown() override { fs::remove_all(root_); }

  bool confirm(const std::string& path, Identity id, std::span<const char* const> refused = {}) {
    return owned_folder::confirm(path.c_str(), id.device, id.inode, refused);
  }

  std::string root_;
  std::string project_;
};

TEST_F(OwnedFolderTest, TheRegisteredFolderAtItsPathIsConfirmed) {
  const Identity id = identity(project_);
  EXPECT_TRUE(confirm(project_, id));
  EXPECT_TRUE(confirm(project_ + "/", id));
  EXPECT_FALSE(confirm(project_, Identity{id.device, id.inode + 1}));
  EXPECT_FALSE(confirm(project_, Identity{id.device + 1, id.inode}));
}

TEST_F(OwnedFolderTest, APathThatIsNotThePlainPathIsRefused) {
  const Identity id = identity(project_);
  const std::string relative = project_.substr(1);
  for (const std::string& path : {relative, root_ + "/projects/./site", root_ + "/projects/../projects/site",
                                  root_ + "//projects/site", project_ + "//", std::string("/") + "/" + relative}) {
    EXPECT_FALSE(confirm(path, id)) << path;
  }
}

TEST_F(OwnedFolderTest, AMovedReplacedOrLinkedFolderIsRefused) {
  const Identity id = identity(project_);
  // Renamed since it was registered.
  fs::rename(project_, root_ + "/projects/renamed");
  EXPECT_FALSE(confirm(project_, id));
  EXPECT_TRUE(confirm(root_ + "/projects/renamed", id));
  // Reached through a link: the folder itself, or a folder on the way.
  fs::create_directory_symlink(root_ + "/projects/renamed", project_);
  EXPECT_FALSE(confirm(project_, id));
  fs::create_directory_symlink(root_ + "/projects", root_ + "/linked");
  EXPECT_FALSE(confirm(root_ + "/linked/renamed", id));
  // Another folder at the same path (a new inode).
  fs::remove(project_);
  fs::create_directory(project_);
  EXPECT_FALSE(confirm(project_, id));
  // A file where the folder was.
  fs::remove(project_);
  std::FILE* file = std::fopen(project_.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_FALSE(confirm(project_, identity(project_)));
}

TEST_F(OwnedFolderTest, TheDeviceNumberIsComparedWhole) {
  const Identity id = identity(project_);
  // Another device whose number shares the low 32 bits: a 32-bit comparison would take it.
  EXPECT_FALSE(confirm(project_, Identity{id.device + (std::int64_t{1} << 32), id.inode}));
  EXPECT_FALSE(confirm(project_, Identity{id.device - (std::int64_t{1} << 32), id.inode}));
  // A folder of the same name on another file system, even with the registered inode number.
  char pattern[] = "/dev/shm/qm-folder-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  const Identity there = identity(other);
  ASSERT_NE(there.device, id.device) << "/dev/shm is expected on a file system of its own";
  EXPECT_TRUE(confirm(other, there));
  EXPECT_FALSE(confirm(other, Identity{id.device, there.inode}));
  EXPECT_FALSE(confirm(project_, Identity{there.device, id.inode}));
  fs::remove_all(other);
}

TEST_F(OwnedFolderTest, TheRootTheHomeAndTheProfileAreNeverConfirmed) {
  EXPECT_FALSE(confirm("/", identity("/")));
  EXPECT_FALSE(confirm("//", identity("/")));
  const std::string profile = root_ + "/profile";
  fs::create_directory(profile);
  const std::array<const char*, 3> refused = {nullptr, root_.c_str(), profile.c_str()};
  EXPECT_FALSE(confirm(root_, identity(root_), refused));
  EXPECT_FALSE(confirm(profile, identity(profile), refused));
  EXPECT_TRUE(confirm(project_, identity(project_), refused));
  // The refused folders are compared as folders, also when named through a link.
  const std::string link = root_ + "/link-to-site";
  fs::create_directory_symlink(project_, link);
  const std::array<const char*, 1> linked = {link.c_str()};
  EXPECT_FALSE(confirm(project_, identity(project_), linked));
  // A refused folder that does not exist refuses nothing.
  const std::array<const char*, 1> missing = {"/no/such/folder"};
  EXPECT_TRUE(confirm(project_, identity(project_), missing));
}

}  // namespace
}  // namespace qm::owned_folder
