// The registry of board backup saves on real files in temporary folders: bytes that land whole,
// nothing ever replaced, every refusal leaving no temporary folder behind, and the deadlines on a
// clock the test moves.
#include "files/board_backup_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <thread>

#include "backup_files.h"
#include "file_faults.h"

namespace qm::shell::board_backup::output {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using testing::file_faults::Call;
using testing::file_faults::Fault;

class BackupOutputs : public ::testing::Test {
 public:
  void TearDown() override {
    outputs_.reset();
    // Expiry threads still asleep wake, find no registry and end.
    time_->release();
  }

  // A save chosen for `path` and `size`: its transfer token.
  std::string selected(const std::string& path, std::uint64_t size) {
    auto choosing = outputs_->choose();
    EXPECT_TRUE(choosing.has_value());
    auto token = outputs_->selected(*choosing, path, size);
    EXPECT_TRUE(token.has_value()) << token.error();
    return token && *token ? **token : std::string();
  }
  // Sends every chunk of `bytes`; the first failure.
  Result<void> append_all(const std::string& token, const std::string& bytes) {
    for (const Chunk& c : chunks_of(bytes)) {
      if (auto done = outputs_->append(token, c.offset, c.text); !done) return done;
    }
    return {};
  }
  // The folder holds only what the test put there: no temporary folder is left.
  void expect_only(const std::vector<std::string>& names) const { EXPECT_EQ(entries(folder_.path()), names); }

  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  std::shared_ptr<Outputs> outputs_ = std::make_shared<Outputs>(timing_of(time_));
  TempFolder folder_;
};

TEST_F(BackupOutputs, ASaveOfSeveralChunksLandsByteForByteAndLeavesOnlyTheFile) {
  const std::string bytes = backup_bytes(2 * kChunk + 5);
  const std::string token = selected(folder_ / "board.json", bytes.size());
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The bytes live in a private folder until the end.
  const auto during = entries(folder_.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with(".plotweave-backup-") && during[0].ends_with(".tmp")) << during[0];
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / during[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder_ / during[0] + "/backup.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(append_all(token, bytes).has_value());
  EXPECT_FALSE(fs::exists(folder_ / "board.json"));
  ASSERT_TRUE(outputs_->finish(token).has_value());
  EXPECT_EQ(read_file(folder_ / "board.json"), bytes);
  expect_only({"board.json"});
  // The save is over: its token matches nothing, and a new save may start.
  EXPECT_EQ(outputs_->finish(token).error(), kExpired);
  EXPECT_TRUE(outputs_->choose().has_value());
}

TEST_F(BackupOutputs, ChunkSizesFollowTheRemainingBytes) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{kChunk}, std::size_t{kChunk + 1}}) {
    SCOPED_TRACE(size);
    const std::string bytes = backup_bytes(size);
    const auto chunks = chunks_of(bytes);
    EXPECT_EQ(chunks.size(), size > kChunk ? 2u : 1u);
    // The last byte of 180,225 travels as two characters.
    if (size == kChunk + 1) {
      EXPECT_EQ(chunks[1].text.size(), 2u);
    }
    const std::string name = "b" + std::to_string(size) + ".JSON";  // any letter case of the extension
    const std::string token = selected(folder_ / name, size);
    ASSERT_TRUE(append_all(token, bytes).has_value());
    ASSERT_TRUE(outputs_->finish(token).has_value());
    EXPECT_EQ(read_file(folder_ / name), bytes);
  }
}

TEST_F(BackupOutputs, AChunkThatIsNotExactlyTheNextEndsTheSaveAndRemovesItsFolder) {
  const std::string bytes = backup_bytes(kChunk + 4);
  const std::string first = base64::encode_url(std::string_view(bytes).substr(0, kChunk));
  const std::string last = base64::encode_url(std::string_view(bytes).substr(kChunk));  // 4 bytes: 6 characters
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::string text;
  } cases[] = {
      {"at the wrong offset", kChunk + 1, last},
      {"with padding", kChunk, base64::encode(std::string_view(bytes).substr(kChunk))},
      // Four bytes leave four unused bits in the last character, which must be zero.
      {"with non-zero trailing bits", kChunk, last.substr(0, 5) + "B"},
      {"too long", kChunk, last + "A"},
      {"too short", kChunk, last.substr(0, 5)},
      {"in the standard alphabet", kChunk, std::string("+/") + last.substr(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = selected(folder_ / "b.json", bytes.size());
    ASSERT_TRUE(outputs_->append(token, 0, first).has_value());
    EXPECT_EQ(outputs_->append(token, c.offset, c.text).error(), kTransferInvalid);
    expect_only({});
    // The save is gone: the right chunk now finds nothing.
    EXPECT_EQ(outputs_->append(token, kChunk, last).error(), kExpired);
  }
}

TEST_F(BackupOutputs, StepsOutOfOrderAreRefusedWithTheirSentences) {
  // No save at all.
  EXPECT_EQ(outputs_->append("0123456789abcdef0123456789abcdef", 0, "AA").error(), kExpired);
  EXPECT_EQ(outputs_->finish("0123456789abcdef0123456789abcdef").error(), kExpired);
  // The panel is still open: neither its token nor any other writes.
  auto choosing = outputs_->choose();
  ASSERT_TRUE(choosing.has_value());
  EXPECT_EQ(outputs_->append(*choosing, 0, "AA").error(), kExpired);
  EXPECT_EQ(outputs_->choose().error(), kBusy);
  ASSERT_TRUE(outputs_->selected(*choosing, std::nullopt, 1).has_value());
  // Finish before the last byte, and an append after it.
  const std::string bytes = backup_bytes(3);
  std::string token = selected(folder_ / "b.json", 4);
  EXPECT_EQ(outputs_->append(token, 0, base64::encode_url(bytes)).error(), kTransferInvalid);
  expect_only({});
  token = selected(folder_ / "b.json", 3);
  EXPECT_EQ(outputs_->finish(token).error(), kTransferInvalid);
  expect_only({});
  token = selected(folder_ / "b.json", 3);
  ASSERT_TRUE(outputs_->append(token, 0, base64::encode_url(bytes)).has_value());
  EXPECT_EQ(outputs_->append(token, 3, "AA").error(), kTransferInvalid);
  expect_only({});
  // A second save while one is written.
  token = selected(folder_ / "b.json", 3);
  EXPECT_EQ(outputs_->choose().error(), kBusy);
  EXPECT_EQ(outputs_->finish("ffffffffffffffffffffffffffffffff").error(), kExpired);
  ASSERT_TRUE(outputs_->append(token, 0, base64::encode_url(bytes)).has_value());
  ASSERT_TRUE(outputs_->finish(token).has_value());
  EXPECT_EQ(read_file(folder_ / "b.json"), bytes);
}

TEST_F(BackupOutputs, AChosenPlaceIsCheckedInOrder) {
  fs::create_directory(folder_ / "sub");
  write_file(folder_ / "taken.json", "mine");
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling.json");
  fs::create_symlink(folder_ / "sub", folder_ / "link");
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string_view answer;  // empty: accepted
  } cases[] = {
      {folder_ / "a.json", 0, kTransferInvalid},
      {folder_ / "a.json", kMaxSize + 1, kTransferInvalid},
      {"relative/a.json", 1, kTransferInvalid},
      {folder_ / "a.txt", 1, kTransferInvalid},
      {folder_ / ".json", 1, kTransferInvalid},
      {folder_ / "missing/a.json", 1, kCannotSave},
      {folder_ / "taken.json", 1, kExists},
      {folder_ / "dangling.json", 1, kExists},
      {folder_ / "sub", 1, kTransferInvalid},
      {folder_ / "a.Json", kMaxSize, ""},
      // A parent reached through a link is resolved: the file goes into the real folder.
      {folder_ / "link/b.json", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    auto choosing = outputs_->choose();
    ASSERT_TRUE(choosing.has_value());
    auto token = outputs_->selected(*choosing, c.path, c.size);
    if (c.answer.empty()) {
      ASSERT_TRUE(token.has_value()) << token.error();
      outputs_->cancel(**token);
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error(), c.answer);
    }
    expect_only({"dangling.json", "link", "sub", "taken.json"});
    EXPECT_EQ(entries(folder_ / "sub"), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(folder_ / "taken.json"), "mine");
}

TEST_F(BackupOutputs, AFileCreatedUnderTheChosenNameIsNeverReplaced) {
  const std::string bytes = backup_bytes(10);
  const std::string token = selected(folder_ / "b.json", bytes.size());
  ASSERT_TRUE(append_all(token, bytes).has_value());
  write_file(folder_ / "b.json", "someone else's");
  EXPECT_EQ(outputs_->finish(token).error(), kExists);
  EXPECT_EQ(read_file(folder_ / "b.json"), "someone else's");
  expect_only({"b.json"});
}

TEST_F(BackupOutputs, AParentFolderReplacedBeforeFinishIsRefused) {
  fs::create_directory(folder_ / "chosen");
  const std::string bytes = backup_bytes(10);
  // Moved away and another folder put in its place.
  std::string token = selected(folder_ / "chosen/b.json", bytes.size());
  ASSERT_TRUE(append_all(token, bytes).has_value());
  fs::rename(folder_ / "chosen", folder_ / "moved");
  fs::create_directory(folder_ / "chosen");
  EXPECT_EQ(outputs_->finish(token).error(), kCannotSave);
  EXPECT_EQ(entries(folder_ / "chosen"), std::vector<std::string>{});
  // The temporary folder went with the folder it was made in, and is removed there.
  EXPECT_EQ(entries(folder_ / "moved"), std::vector<std::string>{});

  // Swapped for a link to the very folder.
  fs::remove(folder_ / "chosen");
  fs::rename(folder_ / "moved", folder_ / "chosen");
  token = selected(folder_ / "chosen/b.json", bytes.size());
  ASSERT_TRUE(append_all(token, bytes).has_value());
  fs::rename(folder_ / "chosen", folder_ / "real");
  fs::create_directory_symlink(folder_ / "real", folder_ / "chosen");
  EXPECT_EQ(outputs_->finish(token).error(), kCannotSave);
  EXPECT_EQ(entries(folder_ / "real"), std::vector<std::string>{});
}

TEST_F(BackupOutputs, WhereTheFileSystemRefusesTheExclusiveRenameTheFileIsLinkedIntoPlace) {
  const std::string bytes = backup_bytes(kChunk + 9);
  // File systems without the no-replace rename answer one of these: the file is linked instead,
  // which never replaces either, and its temporary name goes.
  for (const int refusal : {EINVAL, ENOSYS, ENOTSUP}) {
    SCOPED_TRACE(refusal);
    const std::string token = selected(folder_ / "b.json", bytes.size());
    ASSERT_TRUE(append_all(token, bytes).has_value());
    Fault rename(Call::Renameat2, refusal);
    ASSERT_TRUE(outputs_->finish(token).has_value());
    EXPECT_EQ(rename.calls(), 1);
    EXPECT_EQ(read_file(folder_ / "b.json"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / "b.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    expect_only({"b.json"});
    fs::remove(folder_ / "b.json");
  }
  // A file that appeared under the name meanwhile stays as it was.
  std::string token = selected(folder_ / "b.json", bytes.size());
  ASSERT_TRUE(append_all(token, bytes).has_value());
  write_file(folder_ / "b.json", "someone else's");
  {
    Fault rename(Call::Renameat2, EINVAL);
    EXPECT_EQ(outputs_->finish(token).error(), kExists);
  }
  EXPECT_EQ(read_file(folder_ / "b.json"), "someone else's");
  expect_only({"b.json"});
  // Any other refusal of the rename is no reason to link.
  token = selected(folder_ / "c.json", bytes.size());
  ASSERT_TRUE(append_all(token, bytes).has_value());
  {
    Fault rename(Call::Renameat2, EACCES);
    EXPECT_EQ(outputs_->finish(token).error(), kCannotSave);
  }
  expect_only({"b.json"});
}

TEST_F(BackupOutputs, AWriteOrFlushThatFailsEndsTheSaveAndLeavesNothing) {
  const std::string bytes = backup_bytes(2 * kChunk + 3);
  struct Case {
    const char* what;
    Call call;
    int error;
    int spared;
    bool at_finish;  // else at the append of the second chunk
  } cases[] = {
      {"a full disk", Call::Pwrite, ENOSPC, 1, false},
      {"a flush of the file that fails", Call::Fsync, EIO, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = selected(folder_ / "b.json", bytes.size());
    const auto chunks = chunks_of(bytes);
    {
      Fault fault(c.call, c.error, c.spared);
      Result<void> failed = outputs_->append(token, chunks[0].offset, chunks[0].text);
      ASSERT_TRUE(failed.has_value());
      if (!c.at_finish) {
        failed = outputs_->append(token, chunks[1].offset, chunks[1].text);
      } else {
        ASSERT_TRUE(outputs_->append(token, chunks[1].offset, chunks[1].text).has_value());
        ASSERT_TRUE(outputs_->append(token, chunks[2].offset, chunks[2].text).has_value());
        failed = outputs_->finish(token);
      }
      EXPECT_EQ(failed.error(), kCannotSave);
    }
    expect_only({});
    EXPECT_EQ(outputs_->finish(token).error(), kExpired);
  }

  // A write cut short is carried on, and a folder whose flush fails after the rename keeps the
  // file that is already in place.
  std::string token = selected(folder_ / "short.json", bytes.size());
  {
    Fault half(Call::Pwrite, 0, 0);
    ASSERT_TRUE(append_all(token, bytes).has_value());
  }
  ASSERT_TRUE(outputs_->finish(token).has_value());
  EXPECT_EQ(read_file(folder_ / "short.json"), bytes);
  token = selected(folder_ / "late.json", bytes.size());
  ASSERT_TRUE(append_all(token, bytes).has_value());
  {
    Fault folder_flush(Call::Fsync, EIO, 1);
    ASSERT_TRUE(outputs_->finish(token).has_value());
    EXPECT_EQ(folder_flush.calls(), 2);
  }
  EXPECT_EQ(read_file(folder_ / "late.json"), bytes);
  expect_only({"late.json", "short.json"});
}

TEST_F(BackupOutputs, TheWritingDeadlineIsFixedAtSelection) {
  const std::string bytes = backup_bytes(kChunk + 1);
  const auto chunks = chunks_of(bytes);
  std::string token = selected(folder_ / "b.json", bytes.size());
  ASSERT_TRUE(time_->wait_for_sleepers(1));
  time_->advance(15s);
  ASSERT_TRUE(outputs_->append(token, chunks[0].offset, chunks[0].text).has_value());
  time_->advance(999ms);
  ASSERT_TRUE(outputs_->append(token, chunks[1].offset, chunks[1].text).has_value());
  time_->advance(1ms);
  // 16 s after the choice: too late, however recent the last step.
  EXPECT_EQ(outputs_->finish(token).error(), kExpired);
  EXPECT_FALSE(fs::exists(folder_ / "b.json"));
  // The expiry thread, asleep since the selection, removes the files.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!entries(folder_.path()).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  expect_only({});
  // An expired grant stops blocking a new save.
  EXPECT_TRUE(outputs_->choose().has_value());
}

TEST_F(BackupOutputs, TheExpiryLeavesANewerSaveAlone) {
  const std::string bytes = backup_bytes(3);
  std::string old_token = selected(folder_ / "a.json", 3);
  ASSERT_TRUE(time_->wait_for_sleepers(1));
  outputs_->cancel(old_token);
  time_->advance(10s);
  const std::string token = selected(folder_ / "b.json", 3);
  ASSERT_TRUE(time_->wait_for_sleepers(2));
  // The first save's expiry wakes; it must not touch the second.
  time_->advance(6s);
  ASSERT_TRUE(time_->wait_for_woken(1));
  ASSERT_TRUE(append_all(token, bytes).has_value());
  ASSERT_TRUE(outputs_->finish(token).has_value());
  expect_only({"b.json"});
}

TEST_F(BackupOutputs, ThePanelHasSixtyFiveSeconds) {
  auto first = outputs_->choose();
  ASSERT_TRUE(first.has_value());
  time_->advance(64s);
  EXPECT_EQ(outputs_->choose().error(), kBusy);
  time_->advance(1s);
  // The stale grant is replaced, and its panel's late answer finds nothing.
  auto second = outputs_->choose();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(outputs_->selected(*first, folder_ / "a.json", 1).error(), kExpired);
  auto token = outputs_->selected(*second, folder_ / "a.json", 1);
  ASSERT_TRUE(token.has_value() && token->has_value());
  ASSERT_TRUE(time_->wait_for_sleepers(1));
  // An expired writing grant is replaced too, and takes its files with it.
  time_->advance(16s);
  ASSERT_TRUE(outputs_->choose().has_value());
  expect_only({});
}

TEST_F(BackupOutputs, CancelAndClearAreHarmlessAtEveryPoint) {
  const std::string bytes = backup_bytes(5);
  outputs_->cancel("0123456789abcdef0123456789abcdef");  // nothing to cancel
  outputs_->clear();

  // While the panel is open: its answer then finds nothing.
  auto choosing = outputs_->choose();
  outputs_->cancel(*choosing);
  EXPECT_EQ(outputs_->selected(*choosing, folder_ / "a.json", 5).error(), kExpired);
  expect_only({});

  // A token that matches nothing changes nothing; the right one removes the files.
  std::string token = selected(folder_ / "a.json", 5);
  outputs_->cancel("ffffffffffffffffffffffffffffffff");
  ASSERT_TRUE(outputs_->append(token, 0, base64::encode_url(bytes)).has_value());
  outputs_->cancel(token);
  expect_only({});
  EXPECT_EQ(outputs_->finish(token).error(), kExpired);

  // After the finish the file stays.
  token = selected(folder_ / "a.json", 5);
  ASSERT_TRUE(outputs_->append(token, 0, base64::encode_url(bytes)).has_value());
  ASSERT_TRUE(outputs_->finish(token).has_value());
  outputs_->cancel(token);
  outputs_->clear();
  expect_only({"a.json"});

  // A page that goes (clear) takes a save in progress with it, files and all.
  token = selected(folder_ / "b.json", 5);
  outputs_->clear();
  expect_only({"a.json"});
  choosing = outputs_->choose();
  outputs_->clear();
  EXPECT_EQ(outputs_->selected(*choosing, folder_ / "b.json", 5).error(), kExpired);
  EXPECT_EQ(read_file(folder_ / "a.json"), bytes);
}

TEST(BackupTokens, AreFreshLowerHex) {
  const std::string a = token(), b = token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qm::shell::board_backup::output
