/*
 * Tests the dock-icon command. `png_arg` accepts one argument: null to clear the icon, or padded
 * standard Base64 with no whitespace of a PNG start whose header gives a width and height from 1
 * to 512, within the byte and character limits. `apply` is called off the main thread and returns
 * refusals at once. It posts the change itself to the main thread, and the completion reports the
 * outcome. The fixture resets the platform double, then builds a context, an app and a window, and
 * tears them down in reverse.
 */
#include "shell/agency_dock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "double/dock.h"
#include "double/double.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell_fixture.h"
#include "support/base64.h"

namespace qm::shell {
namespace {

using platform_double::Dock;
using platform_double::Platform;

// The start of a PNG: signature, header chunk of the given size, its remaining fields and a
// checksum that nothing here reads, then filler up to `total` bytes.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t total = 33) {
  // The layout is 8 signature bytes, a length of 13 and the IHDR type (8 bytes), a big-endian
  // width and height (8), 5 further fields and a zeroed checksum (4), 33 bytes in all. The two
  // resizes pad with zeros up to `total`, or cut the result short when `total` is below 33.
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += std::string("\0\0\0\x0dIHDR", 8);
  for (const std::uint32_t v : {width, height}) {
    // Emits the most significant byte first; for example, 512 becomes 00 00 02 00.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  }
  out += std::string("\x08\x06\0\0\0", 5);
  out += std::string(4, '\0');
  out.resize(std::max(out.size(), total), '\0');
  out.resize(total);
  return out;
}

json::Array one(json::Value v) { return json::Array{std::move(v)}; }
json::Array base64_arg(const std::string& bytes) { return one(json::String(base64::encode(bytes))); }

TEST(AgencyDockArgument, NullClearsAndAPngHeaderWithinLimitsPasses) {
  const auto cleared = agency_dock::png_arg(one(nullptr));
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, std::nullopt);
  for (const std::string& bytes : {png(1, 1), png(512, 512), png(100, 50), png(16, 16, agency_dock::kMaxPngBytes)}) {
    const auto r = agency_dock::png_arg(base64_arg(bytes));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r, bytes);
  }
  // 163,840 bytes is exactly the longest Base64 text allowed.
  EXPECT_EQ(base64::encode(png(1, 1, agency_dock::kMaxPngBytes)).size(), agency_dock::kMaxBase64Chars);
}

TEST(AgencyDockArgument, EverythingElseIsRefusedWithOneSentence) {
  // Offsets 0–7 are the signature, 8–11 the length (offset 11 turns 13 into 14) and 12–15 the
  // chunk type (offset 15 is its last letter).
  std::string wrong_signature = png(8, 8);
  wrong_signature[1] = 'Q';
  std::string wrong_length = png(8, 8);
  wrong_length[11] = 0x0E;
  std::string wrong_type = png(8, 8);
  wrong_type[15] = 'X';
  const std::string good = base64::encode(png(8, 8));
  // 34 bytes is 11 full groups plus one leftover byte, so the encoding ends in "==", and cutting
  // at the first '=' removes the padding. That leftover byte is zero filler.
  std::string unpadded = base64::encode(png(8, 8, 34));
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.erase(unpadded.find('='));
  std::string non_canonical = base64::encode(png(8, 8, 34));  // "xx==": the last x carries unused bits
  non_canonical[non_canonical.size() - 3] = 'B';
  const struct Case {
    const char* name;
    json::Array args;
  } cases[] = {
      {"no argument", {}},
      {"two arguments", {nullptr, nullptr}},
      {"a number", one(1)},
      {"a boolean", one(true)},
      {"an object", one(json::Object{})},
      {"an array", one(json::Array{})},
      {"unpadded", one(json::String(unpadded))},
      {"non-canonical padding", one(json::String(non_canonical))},
      {"url-safe alphabet", one(json::String(base64::encode_url(std::string(33, '\xFB') + png(8, 8))))},
      {"white space", one(json::String(good.substr(0, 8) + "\n" + good.substr(8)))},
      {"one character too long", one(json::String(std::string(agency_dock::kMaxBase64Chars + 1, 'A')))},
      {"32 bytes", base64_arg(png(8, 8).substr(0, 32))},
      {"163,841 bytes", base64_arg(png(8, 8, agency_dock::kMaxPngBytes + 1))},
      {"wrong signature", base64_arg(wrong_signature)},
      {"header chunk of 14 bytes", base64_arg(wrong_length)},
      {"not IHDR", base64_arg(wrong_type)},
      {"width 0", base64_arg(png(0, 8))},
      {"height 0", base64_arg(png(8, 0))},
      {"width 513", base64_arg(png(513, 8))},
      {"height 513", base64_arg(png(8, 513))},
  };
  for (const Case& c : cases) {
    const auto r = agency_dock::png_arg(c.args);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), agency_dock::kInvalid) << c.name;
  }
}

class AgencyDockTest : public ::testing::Test {
 public:
  void SetUp() override {
    Platform::get().reset();
    context_ = std::make_unique<Context>(generated_context(testing_support::kTestAssets, "app.example.vremo"));
    app_ = std::make_unique<App>(*context_);
    window_ = *app_->create_window(WindowSpec{"desktop", "Quillmere", 1280, 880, 800, 600});
  }
  void TearDown() override {
    window_.reset();
    app_.reset();
    Platform::get().reset();
  }

  // Applies on a thread of its own, as the service's reader does; the completions land in `results`.
  Result<void> apply_from_reader(json::Array args) {
    // The reader thread writes `out` by reference, and `out` is read only after `join`.
    // Completions are posted, so they land in `results` only when the test runs the posted work.
    std::optional<Result<void>> out;
    std::thread reader([&] {
      out = agency_dock::apply(window_, std::move(args), [this](Result<void> r) { results.push_back(r); });
    });
    reader.join();
    return *out;
  }

  std::unique_ptr<Context> context_;
  std::unique_ptr<App> app_;
  std::shared_ptr<Window> window_;
  std::vector<Result<void>> results;
};

TEST_F(AgencyDockTest, AnIconIsSetOnTheMainThreadThenReported) {
  const std::string bytes = png(64, 64, 80);
  // A success here only means the request was queued. Nothing reaches the dock or the completion
  // until `run_posted` runs the one posted task.
  ASSERT_TRUE(apply_from_reader(base64_arg(bytes)).has_value());
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(Dock::get().calls.empty());
  EXPECT_EQ(Platform::get().run_posted(), 1u);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].has_value());
  ASSERT_EQ(Dock::get().calls.size(), 1u);
  EXPECT_TRUE(Dock::get().calls[0].on_main_thread);
  EXPECT_EQ(Dock::get().calls[0].window, window_->id());
  EXPECT_EQ(Dock::get().icons.at(window_->id()), bytes);
  // [null] goes back to the default icon, and succeeds also when none was ever set.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(apply_from_reader(one(nullptr)).has_value());
    Platform::get().run_posted();
    EXPECT_TRUE(results.back().has_value());
    EXPECT_TRUE(Dock::get().icons.empty());
  }
  EXPECT_EQ(results.size(), 3u);
}

TEST_F(AgencyDockTest, AnImageThePlatformCannotUseIsReportedThroughTheCompletion) {
  ASSERT_TRUE(apply_from_reader(base64_arg(png(8, 8))).has_value());
  Platform::get().run_posted();
  // `undecodable` makes the dock double refuse the image. The refusal arrives through the
  // completion as `kInvalid`.
  Dock::get().undecodable = true;
  ASSERT_TRUE(apply_from_reader(base64_arg(png(9, 9))).has_value());
  Platform::get().run_posted();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[1].has_value());
  EXPECT_EQ(results[1].error(), agency_dock::kInvalid);
  // The earlier custom icon went with it.
  EXPECT_TRUE(Dock::get().icons.empty());
}

TEST_F(AgencyDockTest, ARefusalIsImmediateAndTheCompletionIsNeverCalled) {
  // A bad argument fails inside `apply` and nothing is queued. With `refuse_posts` set, posting
  // fails and gives `kNotUpdated`. The completion is called in neither case.
  const auto bad = apply_from_reader(base64_arg(png(513, 8)));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), agency_dock::kInvalid);
  EXPECT_EQ(Platform::get().queued(), 0u);
  Platform::get().refuse_posts = true;
  const auto refused = apply_from_reader(one(nullptr));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), agency_dock::kNotUpdated);
  Platform::get().refuse_posts = false;
  Platform::get().run_posted();
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(Dock::get().calls.empty());
}

TEST_F(AgencyDockTest, WithoutANativeWindowTheIconIsInvalid) {
  // With no window, `apply` still accepts and posts. The error comes later through the completion,
  // and the dock is never called.
  ASSERT_TRUE(agency_dock::apply(nullptr, base64_arg(png(8, 8)), [this](Result<void> r) { results.push_back(r); })
                  .has_value());
  Platform::get().run_posted();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_EQ(results[0].error(), agency_dock::kInvalid);
  EXPECT_TRUE(Dock::get().calls.empty());
}

}  // namespace
}  // namespace qm::shell
