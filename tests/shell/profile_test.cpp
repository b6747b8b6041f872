/*
 * Tests the profile-location helpers. canonical_location resolves symlinks in the existing part of
 * an absolute path and appends the rest. starts_with_path compares paths as components.
 * guarded_profile refuses profiles that overlap the edition directories under the data directory.
 * launch_profile creates the profile or tightens its mode, and webview_store_identifier derives a
 * fixed UUID per profile. The fixture makes a temporary root under a known umask and removes it
 * afterwards.
 */
#include "shell/profile.h"
#include "support/uuid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qm::profile {
namespace {

namespace fs = std::filesystem;

class ProfileDir : public testing::Test {
 protected:
  void SetUp() override {
    // A fixed umask makes the created modes predictable; TearDown restores the old mask.
    old_mask_ = ::umask(022);
    char pattern[] = "/tmp/qm-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    // Resolving the root removes any symlink in the temporary path, so results of
    // canonical_location compare equal to path().
    ASSERT_NE(::realpath(pattern, resolved), nullptr);
    root_ = resolved;
  }
  void TearDown() override {
    fs::remove_all(root_);
    ::umask(old_mask_);
  }
  std::string path(const std::string& tail) const { return root_ + "/" + tail; }
  // Keeps the permission bits, including setuid, setgid and sticky; a failed stat leaves the
  // zeroed struct and gives 0.
  static unsigned mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  std::string root_;
  mode_t old_mask_ = 022;
};

TEST_F(ProfileDir, CanonicalLocationResolvesWhatExistsAndAppendsTheRest) {
  fs::create_directories(path("real/inner"));
  fs::create_directory_symlink(path("real"), path("link"));
  EXPECT_EQ(*canonical_location(path("link/inner")), path("real/inner"));
  EXPECT_EQ(*canonical_location(path("link/missing/deeper")), path("real/missing/deeper"));
  // Repeated slashes, "." components and a trailing slash all drop out.
  EXPECT_EQ(*canonical_location(path("real//./inner/")), path("real/inner"));
  EXPECT_EQ(*canonical_location("/"), "/");
}

// A relative path, an empty path or any ".." component is refused before resolving. A dangling
// link fails whether it is the last component or a middle one.
TEST_F(ProfileDir, CanonicalLocationRefusals) {
  fs::create_symlink(path("nowhere"), path("dangling"));
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"relative/profile", std::string(kAbsoluteWithoutTraversal)},
      {"", std::string(kAbsoluteWithoutTraversal)},
      {path("a/../b"), std::string(kAbsoluteWithoutTraversal)},
      {path(".."), std::string(kAbsoluteWithoutTraversal)},
      {path("dangling"), std::string(kDanglingLink)},
      {path("dangling/child"), std::string(kDanglingLink)},
  };
  for (const Case& c : cases) {
    const auto r = canonical_location(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// "/a/bc" does not start with "/a/b" because whole components are compared. Only ASCII letters
// ignore case, so the two-byte accented pair differs. "." and empty components are skipped, while
// ".." is compared as written.
TEST(StartsWithPath, ComparesWholeComponentsAndAsciiLettersWithoutCase) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  } cases[] = {
      {"/a/b", "/a", true},       {"/a/b", "/a/b", true},       {"/a", "/a/b", false},
      {"/a/bc", "/a/b", false},   {"/A/B/c", "/a/b", true},     {"/a/./b", "/a/b", true},
      {"/a//b", "/a/b", true},    {"a/b", "/a", false},         {"/x/\xc3\xa9", "/x/\xc3\x89", false},
      {"/a/b", "/", true},        {"/a/../b", "/a/..", true},   {"/Quillmere Desktop Devil", "/quillmere desktop dev", false},
  };
  for (const auto& c : cases) EXPECT_EQ(starts_with_path(c.path, c.prefix), c.expected) << c.path << " " << c.prefix;
}

// A profile is refused when it lies inside, equals or contains one of the edition directories, in
// any letter case. The data directory and its parent contain them. Names that only resemble an
// edition are accepted and come back unchanged. Relative or ".." paths carry the kChooseAbsolute
// prefix.
TEST_F(ProfileDir, GuardRefusesProfilesThatOverlapTheSiblingEdition) {
  const std::string data = path("data");
  fs::create_directories(data + "/Quillmere Desktop Client");
  struct Case {
    std::string profile;
    std::string error;  // empty: accepted
  } cases[] = {
      {data + "/Quillmere Desktop Client/p", std::string(kOwnProfile)},
      {data + "/quillmere desktop client/p", std::string(kOwnProfile)},
      {data + "/Quillmere Desktop", std::string(kOwnProfile)},
      {data + "/QUILLMERE DESKTOP DEV/x/y", std::string(kOwnProfile)},
      {data, std::string(kOwnProfile)},
      {root_, std::string(kOwnProfile)},
      {data + "/Quillmere Desktop Devil", ""},
      {data + "/app.example.vremo", ""},
      {"profile", std::string(kChooseAbsolute) + std::string(kAbsoluteWithoutTraversal)},
      {data + "/../data/p", std::string(kChooseAbsolute) + std::string(kAbsoluteWithoutTraversal)},
  };
  for (const Case& c : cases) {
    const auto r = guarded_profile(c.profile, data);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.profile << ": " << r.error();
      EXPECT_EQ(*r, c.profile);
    } else {
      ASSERT_FALSE(r.has_value()) << c.profile;
      EXPECT_EQ(r.error(), c.error) << c.profile;
    }
  }
}

TEST_F(ProfileDir, GuardRefusesADanglingProfileLink) {
  fs::create_symlink(path("gone"), path("profile-link"));
  const auto r = guarded_profile(path("profile-link"), root_ + "/data");
  ASSERT_FALSE(r.has_value());
  // The dangling-link error gets the same kChooseAbsolute prefix.
  EXPECT_EQ(r.error(), std::string(kChooseAbsolute) + std::string(kDanglingLink));
}

TEST_F(ProfileDir, LaunchProfileCreatesMissingDirectoriesPrivately) {
  const std::string data = path("share");
  const std::string profile = data + "/app.example.vremo/nested";
  // Missing parents are created too, each with mode 0700 even though the umask would allow 0755.
  const auto r = launch_profile(shell::Launch{}, profile, data);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, profile);
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(data + "/app.example.vremo"), 0700u);
  EXPECT_EQ(mode(profile), 0700u);
}

TEST_F(ProfileDir, LaunchProfileTakesAwayWriteAccessOfOthersOnly) {
  struct Case {
    unsigned before;
    unsigned after;
  } cases[] = {{0777, 0700}, {0720, 0700}, {0702, 0700}, {0755, 0755}, {0700, 0700}};
  for (const Case& c : cases) {
    const std::string profile = path("existing");
    fs::create_directory(profile);
    ASSERT_EQ(::chmod(profile.c_str(), c.before), 0);
    const auto r = launch_profile(shell::Launch{}, profile, path("data"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(mode(profile), c.after) << std::oct << c.before;
    fs::remove_all(profile);
  }
}

TEST_F(ProfileDir, LaunchProfileRefusesAnotherUsersDirectory) {
  // Only root can hand a directory to another user, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  const std::string profile = path("foreign");
  fs::create_directory(profile);
  ASSERT_EQ(::chmod(profile.c_str(), 0777), 0);
  ASSERT_EQ(::chown(profile.c_str(), 65534, 65534), 0);
  const auto r = launch_profile(shell::Launch{}, profile, path("data"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kForeignProfile);
  EXPECT_EQ(mode(profile), 0777u);  // nothing changed
}

TEST_F(ProfileDir, LaunchProfileReportsWhatCannotBeCreated) {
  std::ofstream(path("file")) << "x";
  const auto r = launch_profile(shell::Launch{}, path("file"), path("data"));
  ASSERT_FALSE(r.has_value());
  // The error is kCreateProfile followed by the system's message.
  EXPECT_EQ(r.error(), std::string(kCreateProfile) + "Not a directory");
}

TEST_F(ProfileDir, LaunchProfileRefusesBeforeCreatingAnything) {
  const std::string data = path("data");
  // The guard runs first, so a refused profile leaves the data directory uncreated.
  const auto r = launch_profile(shell::Launch{}, data + "/Quillmere Desktop/p", data);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kOwnProfile);
  EXPECT_FALSE(fs::exists(data));
}

TEST(StoreIdentifier, IsAStableVersionEightUuidOfTheProfile) {
  const std::string bundle = "app.quillmere.desktop.vremo";
  const auto id = webview_store_identifier("/home/ada/.local/share/app.quillmere.desktop.vremo", bundle);
  EXPECT_EQ(uuid_text(id), "d2c3cab8-31b6-8f53-b375-0cac4e0a18b3");
  EXPECT_EQ(uuid_text(webview_store_identifier("/home/ada/.local/share/other", bundle)),
            "d33e6ffc-1925-844a-ad71-755b67fc9edf");
  for (const char* profile : {"/", "/p", "/home/x/y z", "/tmp/\xc3\xa9"}) {
    const std::string text = uuid_text(webview_store_identifier(profile, bundle));
    EXPECT_EQ(text, uuid_text(webview_store_identifier(profile, bundle)));
    // Index 14 holds the version digit, and index 19, the variant digit, must be one of 8, 9, a or
    // b.
    EXPECT_EQ(text[14], '8') << text;  // the 13th hexadecimal digit
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // the 17th
  }
  // The separators keep bundle and path apart.
  EXPECT_NE(webview_store_identifier("/b", "a"), webview_store_identifier("b", "a/"));
}

}  // namespace
}  // namespace qm::profile
