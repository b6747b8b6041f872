// Image drops against real files: what is taken by its bytes, what is refused, a file that changes
// after the drop, the read-out in chunks, and the ends of the pending file and the transfer on a
// clock the test moves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/backup_files.h"
#include "files/drop_support.h"
#include "files/image_drop.h"
#include "support/base64.h"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;
using board_backup::testing_support::FakeTime;
using board_backup::testing_support::TempFolder;
using board_backup::testing_support::write_file;
using drop_testing::Events;
using drop_testing::kJpegHead;
using drop_testing::kPngHead;
using drop_testing::kWebpHead;
using drop_testing::token_of;
using image_drop::kAgain;
using image_drop::kNotAnImage;
using std::chrono::seconds;

// Counts every entry of /proc/self/fd, whatever it is open on, so its result is only compared with
// a count taken before the same steps.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The descriptors of this process open on `path`: counting all of them would also count what the
// runtime opens meanwhile (a sanitizer's own files, for one).
std::size_t open_on(const fs::path& path) {
  std::size_t n = 0;
  std::error_code ignored;
  // Link targets in /proc/self/fd are absolute resolved paths, so the path is resolved the same
  // way; a descriptor that closes meanwhile makes read_symlink fail with an empty path, which
  // never matches.
  const fs::path real = fs::weakly_canonical(path);
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    if (fs::read_symlink(e.path(), ignored) == real) ++n;
  }
  return n;
}

// Every request is one JSON value as the only argument of invoke; the three helpers below build
// the begin, read and cancel kinds in their object form.
json::Array request(const std::string& text) { return json::Array{drop_testing::parse(text)}; }
json::Array begin_with(const std::string& token) { return request(R"({"kind":"begin","token":")" + token + R"("})"); }
json::Array read_chunk(const std::string& id, std::uint64_t offset) {
  return request(R"({"kind":"read","id":")" + id + R"(","offset":)" + std::to_string(offset) + "}");
}
json::Array cancel_of(const std::string& id) { return request(R"({"kind":"cancel","id":")" + id + R"("})"); }

// Bytes that differ along the file, after a raster header.
std::string image_bytes(const std::string& head, std::size_t size) {
  std::string out = head;
  // Growing to at least the header's size keeps the loop's writes in range; the resize after it
  // cuts the header itself when `size` is smaller, so a size of 12 with a 16-byte head gives its
  // first 12 bytes.
  out.resize(std::max(size, head.size()));
  // The i / 977 term shifts the pattern, so it does not repeat every 256 bytes and bytes read at a
  // wrong offset would not match.
  for (std::size_t i = head.size(); i < size; ++i) out[i] = static_cast<char>((i * 13 + i / 977) & 0xFF);
  out.resize(size);
  return out;
}

class ImageDropTest : public ::testing::Test {
 protected:
  // Each test starts with a project rooted at /site; the project-change test compares against this
  // root.
  void SetUp() override { drops_->observe_project(drop_testing::parse(R"({"project":{"root":"/site"}})")); }
  void TearDown() override { time_->release(); }

  // Drops the path as the handler would and waits for the page's event; its token.
  std::optional<std::string> drop(const std::optional<std::string>& path) {
    // The generation from clear() is what publish must carry; a publication under an older one
    // emits nothing.
    const auto generation = drops_->clear();
    EXPECT_TRUE(generation);
    // The event is counted right after publish returns, so the test expects publish to emit before
    // it returns.
    const std::size_t before = events_.now().size();
    // The drop time is the fake clock's now, from which the pending file's 15 second deadline
    // runs.
    ImageDrops::publish(drops_, events_.emitter(), generation.value_or(0), path, 3, 4, time_->now());
    const auto events = events_.now();
    EXPECT_EQ(events.size(), before + 1);
    if (events.size() != before + 1) return std::nullopt;
    return token_of(events.back());
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ / name;
    write_file(path, bytes);
    return path;
  }
  // Begins and reads every chunk; the bytes, or the first failure.
  Result<std::string> read_all(const std::string& token) {
    auto begun = drops_->invoke(begin_with(token));
    if (!begun) return fail(begun.error());
    // The receipt gives the transfer id and its total size; each read asks for the offset just
    // past the bytes already collected.
    const std::string id(begun->at("receipt").at("id").as_string());
    const auto size = begun->at("receipt").at("size").to_number<std::uint64_t>();
    std::string out;
    while (out.size() < size) {
      auto chunk = drops_->invoke(read_chunk(id, out.size()));
      if (!chunk) return fail(chunk.error());
      out += *base64::decode(chunk->at("base64").as_string());
    }
    return out;
  }

  // time_ is declared before drops_ so it is built first: the timing lambdas of drops_ copy it,
  // and deadlines move only when the test advances the fake clock.
  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  std::shared_ptr<ImageDrops> drops_ = std::make_shared<ImageDrops>(
      std::function<void()>{}, std::function<void()>{},
      image_drop::Timing{[t = time_] { return t->now(); }, [t = time_](auto until) { t->sleep_until(until); }});
  Events events_;
  TempFolder folder_;
};

// Each recognized head is paired with the same bytes one byte short, and a RIFF container with
// another form type is refused.
TEST(RasterMime, NamesTheTypeByTheFirstBytes) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {std::string("RIFF\0\0\0\0WEB", 11), std::nullopt},
      {std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
      {"GIF89a......", std::nullopt},
      {"", std::nullopt},
  };
  // The byte count labels a failure, since the bytes themselves do not print.
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(image_drop::raster_mime(bytes), mime) << bytes.size();
}

// Per these cases, control characters and backslashes are dropped, a name left blank or not valid
// UTF-8 becomes Image, a trailing slash or dot is skipped, outer spaces are kept, and the cap is
// 160 characters, not bytes: 170 two-byte characters keep 160 of them, 320 bytes.
TEST(DisplayName, KeepsTheVisibleLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/photos/hero shot.png", "hero shot.png"},
      {"/photos/a\x01" "b\x7f" "c\xC2\x85" "d\\e.png", "abcde.png"},
      {"/photos/   ", "Image"},
      {"/photos/\xC2\xA0\xE3\x80\x80", "Image"},
      {"/photos/\x01\\", "Image"},
      {"/photos/\xFF.png", "Image"},
      {"/", "Image"},
      {"/photos/..", "Image"},
      {"/photos/x.png/", "x.png"},
      {"/photos/x.png/.", "x.png"},
      {"/photos/ lead and trail ", " lead and trail "},
      {"/p/" + std::string(200, 'a'), std::string(160, 'a')},
      {"/p/" + std::string(10, '\x01') + std::string(170, 'b'), std::string(160, 'b')},
      {"/p/" + std::string(200 * 0, 'x') + [] { std::string s; for (int i = 0; i < 170; ++i) s += "\xC3\xA9"; return s; }(),
       [] { std::string s; for (int i = 0; i < 160; ++i) s += "\xC3\xA9"; return s; }()},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(image_drop::display_name(path), name) << path;
}

// A request may be an object or a positional array; an extra, missing or mistyped field, a
// negative or fractional offset, or an unknown kind is refused.
TEST(ReadRequest, TakesExactlyTheFieldsOfItsKind) {
  const std::string t(32, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"kind":"begin","token":")" + t + R"("})", true},
      {R"(["begin",")" + t + R"("])", true},
      {R"({"kind":"read","id":"x","offset":0})", true},
      {R"(["read","x",7])", true},
      {R"({"kind":"cancel","id":"x"})", true},
      {R"({"kind":"begin","token":")" + t + R"(","path":"/etc"})", false},
      {R"({"kind":"begin"})", false},
      {R"({"kind":"begin","token":7})", false},
      {R"({"kind":"read","id":"x","offset":-1})", false},
      {R"({"kind":"read","id":"x","offset":1.5})", false},
      {R"({"kind":"read","id":"x"})", false},
      {R"({"kind":"write","id":"x"})", false},
      {R"({"id":"x"})", false},
      {R"("begin")", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(image_drop::Request::read(drop_testing::parse(text)).has_value(), ok) << text;
}

// Names and extensions contradict the content on purpose; the 12-byte file is the smallest
// accepted, as 11 bytes are refused below.
TEST_F(ImageDropTest, RasterFilesAreTakenByTheirBytesWhateverTheirNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.txt", image_bytes(kPngHead, 5000)},
      {"photo", image_bytes(kJpegHead, 4000)},
      {"photo.png", image_bytes(kWebpHead, 3000)},
      {"tiny.webp", std::string("RIFF\x04\0\0\0WEBP", 12)},
  };
  for (const auto& [name, bytes] : cases) {
    const auto token = drop(file(name, bytes));
    ASSERT_TRUE(token) << name;
    EXPECT_EQ(read_all(*token), bytes) << name;
  }
}

// The size bound sits between these cases and the next test: 10,000,000 bytes are taken,
// 10,000,001 refused.
TEST_F(ImageDropTest, FilesThatAreNotOneSmallRasterImageGiveANullToken) {
  const std::string link = folder_ / "link.png";
  fs::create_symlink(file("target.png", image_bytes(kPngHead, 100)), link);
  const std::string fifo = folder_ / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"text named .png", file("notes.png", "just some text, not a picture at all")},
      {"11 bytes", file("short.webp", std::string("RIFF\x04\0\0\0WEB", 11))},
      {"10,000,001 bytes", file("huge.png", image_bytes(kPngHead, 10'000'001))},
      {"a symbolic link", link},
      {"a FIFO with no writer", fifo},
      {"a folder", folder_.path()},
      {"a missing file", folder_ / "missing.png"},
      {"a relative path", std::string("photo.png")},
      {"no single path", std::nullopt},
  };
  // Every refusal must close whatever it opened; the FIFO case returns only if the drop does not
  // wait for a writer.
  const std::size_t open_before = open_descriptors();
  for (const auto& [what, path] : cases) EXPECT_EQ(drop(path), std::nullopt) << what;
  EXPECT_EQ(open_descriptors(), open_before);
}

TEST_F(ImageDropTest, TheLargestImageIsTaken) {
  const std::string bytes = image_bytes(kPngHead, 10'000'000);
  const auto token = drop(file("largest.png", bytes));
  ASSERT_TRUE(token);
  EXPECT_EQ(read_all(*token), bytes);
}

// Each change lands between the drop and the begin, after the clock the file system stamps times
// with has moved on, so that a rewrite of the same size shows.
TEST_F(ImageDropTest, AFileChangedAfterTheDropIsRefused) {
  // Each case writes a fresh 2000-byte file under the same name and drops it again.
  const std::string bytes = image_bytes(kPngHead, 2000);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"appended to", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
      {"rewritten in place",
       [&](const std::string& p) {
         std::string other = bytes;
         // Flipping one bit at byte 100 keeps the size, so only the changed time can show this
         // rewrite.
         other[100] = static_cast<char>(other[100] ^ 1);
         std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << other;
       }},
      {"replaced", [&](const std::string& p) {
         write_file(p + ".new", bytes);
         fs::rename(p + ".new", p);
       }},
      {"truncated", [](const std::string& p) { fs::resize_file(p, 20); }},
  };
  for (const Case& c : cases) {
    const std::string path = file("changing.png", bytes);
    const auto token = drop(path);
    ASSERT_TRUE(token) << c.what;
    struct stat dropped {};
    ASSERT_EQ(::stat(path.c_str(), &dropped), 0);
    // Wait for the coarse file-system clock to tick past the drop's change time.
    const std::string probe = folder_ / "probe";
    for (struct stat now {}; ; ) {
      write_file(probe, "x");
      ASSERT_EQ(::stat(probe.c_str(), &now), 0);
      // The probe's change time is stamped by the same clock as the file's, so a differing stamp
      // means any change from now on gets a new time.
      if (now.st_ctim.tv_sec != dropped.st_ctim.tv_sec || now.st_ctim.tv_nsec != dropped.st_ctim.tv_nsec) break;
    }
    c.change(path);
    const auto begun = drops_->invoke(begin_with(*token));
    ASSERT_FALSE(begun) << c.what;
    EXPECT_EQ(begun.error(), kNotAnImage) << c.what;
    // The pending file went with the failed begin.
    EXPECT_EQ(drops_->invoke(begin_with(*token)).error(), kAgain) << c.what;
  }
}

TEST_F(ImageDropTest, SevenMillionBytesAreReadInThreeChunks) {
  const std::string bytes = image_bytes(kJpegHead, 7'000'000);
  const auto token = drop(file("big.jpg", bytes));
  ASSERT_TRUE(token);
  auto begun = drops_->invoke(begin_with(*token));
  ASSERT_TRUE(begun);
  EXPECT_EQ(json::write(begun->at("receipt").at("size")), "7000000");
  const std::string id(begun->at("receipt").at("id").as_string());
  // The id has 36 characters with dashes at 8, 13, 18 and 23, the layout of a textual UUID.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');

  std::string got;
  // Chunks hold 3,145,728 bytes each, so 7,000,000 bytes read as two full chunks and the remaining
  // 7,000,000 − 6,291,456 = 708,544.
  for (const std::size_t expected : {3'145'728u, 3'145'728u, 708'544u}) {
    if (!got.empty()) {
      // A wrong offset fails and leaves the transfer for the right one.
      EXPECT_EQ(drops_->invoke(read_chunk(id, 0)).error(), kAgain);
    }
    auto chunk = drops_->invoke(read_chunk(id, got.size()));
    ASSERT_TRUE(chunk) << chunk.error();
    const auto decoded = base64::decode(chunk->at("base64").as_string());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), expected);
    got += *decoded;
  }
  EXPECT_EQ(got, bytes);
  // Reading at the end after the last chunk answers kAgain, since the transfer is gone.
  EXPECT_EQ(drops_->invoke(read_chunk(id, got.size())).error(), kAgain) << "the transfer ended with its last chunk";
}

TEST_F(ImageDropTest, ATokenBeginsOnceWithinFifteenSeconds) {
  const std::string path = file("a.png", image_bytes(kPngHead, 64));
  auto token = drop(path);
  ASSERT_TRUE(token);
  std::string wrong = *token;
  // Changing only the first character makes a token of the same length that does not match.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(drops_->invoke(begin_with(wrong)).error(), kAgain);
  EXPECT_TRUE(drops_->invoke(begin_with(*token))) << "a wrong token keeps the pending file";
  // A token begins at most once: the second begin finds no pending file.
  EXPECT_EQ(drops_->invoke(begin_with(*token)).error(), kAgain);

  token = drop(path);
  // Exactly 15 seconds after the drop the pending file has already expired.
  time_->advance(seconds(15));
  EXPECT_EQ(drops_->invoke(begin_with(*token)).error(), kAgain);
}

TEST_F(ImageDropTest, AProjectChangeOrAClearBetweenDropAndBeginEndsThePendingFile) {
  const std::string path = file("a.png", image_bytes(kPngHead, 64));
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"another project", [&] { drops_->observe_project(drop_testing::parse(R"({"project":{"root":"/other"}})")); }},
      {"no project", [&] { drops_->observe_project(drop_testing::parse(R"({"project":null})")); }},
      {"a clear", [&] { (void)drops_->clear(); }},
  };
  for (const auto& [what, act] : cases) {
    // Each case starts again from the /site project so the previous case's change does not carry
    // over.
    drops_->observe_project(drop_testing::parse(R"({"project":{"root":"/site"}})"));
    const auto token = drop(path);
    ASSERT_TRUE(token) << what;
    act();
    EXPECT_EQ(drops_->invoke(begin_with(*token)).error(), kAgain) << what;
  }
  // The same root reported again changes nothing.
  drops_->observe_project(drop_testing::parse(R"({"project":{"root":"/site"}})"));
  const auto token = drop(path);
  // Other members of the report, with the same root, keep the pending file too.
  drops_->observe_project(drop_testing::parse(R"({"project":{"root":"/site"},"other":1})"));
  EXPECT_TRUE(drops_->invoke(begin_with(*token)));
}

TEST_F(ImageDropTest, APublicationUnderAnOlderGenerationKeepsNothingAndSaysNothing) {
  const std::string path = file("a.png", image_bytes(kPngHead, 64));
  const auto generation = drops_->clear();
  ASSERT_TRUE(generation);
  (void)drops_->clear();
  const std::size_t open_before = open_descriptors();
  ImageDrops::publish(drops_, events_.emitter(), *generation, path, 1, 2, time_->now());
  EXPECT_TRUE(events_.now().empty());
  EXPECT_EQ(open_descriptors(), open_before);
}

TEST_F(ImageDropTest, CancelAnswersNullAndEndsOnlyItsTransfer) {
  const std::string bytes = image_bytes(kPngHead, 64);
  const auto token = drop(file("a.png", bytes));
  auto begun = drops_->invoke(begin_with(*token));
  ASSERT_TRUE(begun);
  const std::string id(begun->at("receipt").at("id").as_string());
  // A cancel answers null whether or not the id names a transfer.
  EXPECT_EQ(drops_->invoke(cancel_of("not-the-id")), json::Value(nullptr));
  EXPECT_EQ(drops_->invoke(cancel_of(std::string(36, '0'))), json::Value(nullptr));
  EXPECT_TRUE(drops_->invoke(read_chunk(id, 0))) << "a cancel of another id keeps the transfer";

  const auto again = drop(file("b.png", bytes));
  begun = drops_->invoke(begin_with(*again));
  const std::string second(begun->at("receipt").at("id").as_string());
  EXPECT_EQ(drops_->invoke(cancel_of(second)), json::Value(nullptr));
  EXPECT_EQ(drops_->invoke(read_chunk(second, 0)).error(), kAgain);
}

TEST_F(ImageDropTest, RequestsOfTheWrongShapeAreAskedToDropAgain) {
  // An empty argument list, two arguments, an extra member and a value that is not an object are
  // each refused with kAgain.
  for (const json::Array& args : {json::Array{}, json::Array{drop_testing::parse(R"({"kind":"cancel","id":"x"})"), json::Value(1)},
                                  request(R"({"kind":"begin","token":"x","extra":1})"), request(R"(7)")}) {
    EXPECT_EQ(drops_->invoke(args).error(), kAgain) << json::write(args);
  }
}

// The mended fault: an expired pending file used to stay open until the next request looked at it.
TEST_F(ImageDropTest, TheFileIsClosedAndTheBytesDroppedAtTheDeadline) {
  const std::string path = file("a.png", image_bytes(kPngHead, 64));
  const auto token = drop(path);
  ASSERT_TRUE(token);
  // The pending file holds exactly one descriptor on the path until its deadline.
  EXPECT_EQ(open_on(path), 1u);
  // Advancing only after the expiry thread is asleep on the fake clock makes sure the advance
  // reaches that sleep and wakes it.
  ASSERT_TRUE(time_->wait_for_sleepers(1));
  time_->advance(seconds(15));
  ASSERT_TRUE(time_->wait_for_woken(1));
  // The expiry closes the file after its sleep has ended, on its own thread: wait for that.
  const auto limit = std::chrono::steady_clock::now() + seconds(30);
  while (open_on(path) != 0u && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(open_on(path), 0u);
}

}  // namespace
}  // namespace qm::shell
