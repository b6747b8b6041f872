// Raster preview uploads against the platform double, on a clock the test moves: the request's
// strict reading, the sizes and crops a begin takes, real chunks with their exact lengths and one
// Base64 spelling (a refused chunk keeps the upload for a retry), the bytes' types checked at
// finish, and the preview's completion, cancel and the one-at-a-time rule.
#include "files/raster_preview.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "double/double.h"
#include "double/raster_preview.h"
#include "files/transfer.h"
#include "support/base64.h"

namespace qm::media {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform_double::RasterPreviews;

constexpr char kScript[] = "return 'script';";
const std::string kPngMagic("\x89PNG\r\n\x1a\n", 8);

// A file of `size` bytes that starts as `head`.
std::string file_of(const std::string& head, std::size_t size) {
  std::string out = head;
  while (out.size() < size) out.push_back(static_cast<char>((out.size() * 7 + out.size() / 251) & 0xFF));
  out.resize(size);
  return out;
}

json::Value parse(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

class RasterUploads : public ::testing::Test {
 public:
  void SetUp() override { platform_double::Platform::get().reset(); }
  void TearDown() override { platform_double::Platform::get().reset(); }

  // Every answer, in order, as JSON text or "error: sentence".
  std::vector<std::string> answers;

  void send(json::Array arguments) {
    preview_->dispatch(arguments, [this](Result<json::Value> r) {
      answers.push_back(r ? json::write(*r) : "error: " + r.error());
    });
  }
  // One request; its answer (which must come before dispatch returns).
  std::string call(std::string_view request) {
    const std::size_t before = answers.size();
    send(json::Array{parse(request)});
    EXPECT_EQ(answers.size(), before + 1) << request;
    return answers.size() == before + 1 ? answers.back() : "(no answer)";
  }
  std::string begin(std::string_view mime, std::uint64_t size, std::string_view crop = "null") {
    return call(R"({"kind":"begin","mime":")" + std::string(mime) + R"(","size":)" + std::to_string(size) +
                R"(,"crop":)" + std::string(crop) + "}");
  }
  // The id of a begin that must succeed.
  std::string begun(std::string_view mime, std::uint64_t size, std::string_view crop = "null") {
    const std::string answer = begin(mime, size, crop);
    const auto value = json::read(answer);
    if (!value || !value->is_object() || !value->as_object().contains("id")) {
      ADD_FAILURE() << answer;
      return {};
    }
    return std::string(value->as_object().at("id").as_string());
  }
  std::string append(const std::string& id, std::uint64_t offset, std::string_view text) {
    json::Object request{{"kind", "append"}, {"id", json::String(id)}, {"offset", offset}, {"base64url", json::String(text)}};
    const std::size_t before = answers.size();
    send(json::Array{request});
    return answers.size() == before + 1 ? answers.back() : "(no answer)";
  }
  // Sends every chunk of `bytes`; the first answer that is not null.
  std::string append_all(const std::string& id, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += files::kChunk) {
      const std::string answer =
          append(id, at, base64::encode_url(std::string_view(bytes).substr(at, files::kChunk)));
      if (answer != "null") return answer;
    }
    return "null";
  }
  // A finish's answer when it came at once; "pending" when a preview started instead.
  std::string finish(const std::string& id) {
    const std::size_t before = answers.size();
    send(json::Array{json::Object{{"kind", "finish"}, {"id", json::String(id)}}});
    return answers.size() == before ? "pending" : answers.back();
  }
  std::string cancel(const std::string& id) { return call(R"({"kind":"cancel","id":")" + id + R"("})"); }
  // An upload of `bytes` as `mime`, finished: its id.
  std::string uploaded(std::string_view mime, const std::string& bytes, std::string_view crop = "null") {
    const std::string id = begun(mime, bytes.size(), crop);
    EXPECT_EQ(append_all(id, bytes), "null");
    EXPECT_EQ(finish(id), "pending");
    return id;
  }

  Clock::time_point now_ = Clock::time_point{} + 1000s;
  bool clock_fails_ = false;
  std::shared_ptr<RasterPreview> preview_ = std::make_shared<RasterPreview>(kScript, [this] {
    if (clock_fails_) throw std::runtime_error("clock");
    return now_;
  });
};

const std::string kInvalid = "error: " + std::string(kInvalidImage);
const std::string kLost = "error: " + std::string(kInterrupted);
const std::string kWait = "error: " + std::string(kBusy);

TEST_F(RasterUploads, OnlyOneWellFormedRequestIsRead) {
  const char* refused[] = {
      R"({"kind":"start","id":"x"})",
      R"({"kind":"begin","mime":"image/gif","size":100})",
      R"({"kind":"begin","mime":"IMAGE/PNG","size":100})",
      R"({"kind":"begin","mime":{"image/png":null},"size":100})",
      R"({"kind":"begin","mime":"image/png","size":-1})",
      R"({"kind":"begin","mime":"image/png","size":100.0})",
      R"({"kind":"begin","mime":"image/png"})",
      R"({"kind":"begin","mime":"image/png","size":100,"extra":1})",
      R"({"kind":"begin","mime":"image/png","size":100,"crop":{"left":0,"top":0,"width":65536,"height":1}})",
      R"({"kind":"begin","mime":"image/png","size":100,"crop":{"left":0,"top":0,"width":1}})",
      R"({"kind":"begin","mime":"image/png","size":100,"crop":{"left":0,"top":0,"width":1,"height":1,"x":0}})",
      R"({"kind":"append","id":"x","offset":0})",
      R"({"kind":"append","id":"x","offset":0,"base64url":"AAAA","size":1})",
      R"({"kind":"finish","id":7})",
      R"({"kind":"cancel"})",
      R"(["finish"])",
      R"("begin")",
  };
  for (const char* request : refused) EXPECT_EQ(call(request), kInvalid) << request;
  send(json::Array{});
  send(json::Array{parse(R"({"kind":"cancel","id":"x"})"), nullptr});
  EXPECT_EQ(answers.size(), std::size(refused) + 2);
  EXPECT_EQ(answers.back(), kInvalid);
  EXPECT_EQ(answers[answers.size() - 2], kInvalid);

  // The array form in declaration order, with or without the trailing crop.
  const char* accepted[] = {
      R"(["cancel","x"])",
      R"(["begin","image/png",100])",
  };
  for (const char* request : accepted) EXPECT_NE(call(request), kInvalid) << request;
  EXPECT_EQ(cancel("x"), "null");
}

TEST_F(RasterUploads, ABeginTakesOnlySizesAndCropsThePreviewCanUse) {
  struct Case {
    const char* mime;
    std::uint64_t size;
    const char* crop;
    bool accepted;
  };
  const Case cases[] = {
      {"image/png", 11, "null", false},
      {"image/png", 12, "null", true},
      {"image/png", 8'388'608, "null", true},
      {"image/jpeg", 8'388'609, "null", false},
      {"image/svg+xml", 262'144, "null", true},
      {"image/svg+xml", 262'145, "null", false},
      {"image/webp", 100, R"({"left":0,"top":0,"width":0,"height":10})", false},
      {"image/webp", 100, R"({"left":0,"top":0,"width":10,"height":0})", false},
      {"image/webp", 100, R"({"left":8000,"top":0,"width":193,"height":10})", false},
      {"image/webp", 100, R"({"left":8000,"top":0,"width":192,"height":10})", true},
      {"image/png", 100, R"({"left":0,"top":8191,"width":10,"height":2})", false},
      {"image/png", 100, R"({"left":65535,"top":0,"width":65535,"height":1})", false},
      {"image/svg+xml", 100, R"({"left":0,"top":0,"width":10,"height":10})", false},
  };
  for (const Case& c : cases) {
    const std::string answer = begin(c.mime, c.size, c.crop);
    EXPECT_EQ(answer != kInvalid, c.accepted) << c.mime << " " << c.size << " " << c.crop << ": " << answer;
    if (answer.starts_with("{")) {
      const auto id = std::string(parse(answer).as_object().at("id").as_string());
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      EXPECT_EQ(cancel(id), "null");
    }
  }
}

TEST_F(RasterUploads, ChunksHaveOneLengthAndOneSpellingAndARefusedChunkCanBeRetried) {
  const std::string bytes = file_of(kPngMagic, 200'000);
  const std::string id = begun("image/png", bytes.size());
  const std::string first = base64::encode_url(std::string_view(bytes).substr(0, files::kChunk));
  const std::string last = base64::encode_url(std::string_view(bytes).substr(files::kChunk));
  ASSERT_EQ(first.size(), 240'299u);
  ASSERT_EQ(last.size(), 26'368u);

  // Each of these is refused and leaves the upload as it was.
  std::string standard = first;
  const std::size_t url_only = standard.find_first_of("-_");
  ASSERT_NE(url_only, std::string::npos);
  standard[url_only] = standard[url_only] == '-' ? '+' : '/';
  // The last character carries 4 bits of the last byte and 2 unused ones, which must be zero.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string loose_bits = first;
  loose_bits.back() = kAlphabet[kAlphabet.find(first.back()) | 1];
  const struct {
    const char* name;
    std::uint64_t offset;
    std::string text;
  } refused[] = {
      {"padded", 0, first + "="},
      {"standard alphabet", 0, standard},
      {"non-zero unused bits", 0, loose_bits},
      {"one character short", 0, first.substr(1)},
      {"the last chunk first", 0, last},
      {"a later offset", files::kChunk, first},
      {"white space", 0, first.substr(0, 100) + "\n" + first.substr(101)},
  };
  for (const auto& c : refused) EXPECT_EQ(append(id, c.offset, c.text), kInvalid) << c.name;

  EXPECT_EQ(append(id, 0, first), "null");
  EXPECT_EQ(append(id, 0, first), kInvalid);  // sent twice
  EXPECT_EQ(append(id, files::kChunk, last), "null");
  EXPECT_EQ(append(id, bytes.size(), "AA"), kInvalid);  // nothing more is owed
  EXPECT_EQ(append("0123456789abcdef0123456789abcdef", 0, first), kLost);

  EXPECT_EQ(finish(id), "pending");
  const auto previews = RasterPreviews::get().requests();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].source, "data:image/png;base64," + base64::encode(bytes));
}

TEST_F(RasterUploads, TheBytesMustBeWhatTheirTypeSays) {
  const struct {
    const char* mime;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"image/png", file_of(kPngMagic, 64), true},
      {"image/png", file_of("\xFF\xD8\xFF", 64), false},
      {"image/png", file_of(kPngMagic.substr(0, 7) + "x", 64), false},
      {"image/jpeg", file_of("\xFF\xD8\xFF", 64), true},
      {"image/jpeg", file_of("\xFF\xD8\xFE", 64), false},
      {"image/webp", "RIFF\x10\0\0\0WEBPVP8 "s, true},
      {"image/webp", "RIFF\x10\0\0\0WEBQVP8 "s, false},
      {"image/webp", "RIFX\x10\0\0\0WEBPVP8 "s, false},
      {"image/svg+xml", "<svg width=\"2\" height=\"2\"></svg>", true},
      {"image/svg+xml", "<svg>\n</svg>", false},
      {"image/svg+xml", "<svg width=\"2\"></svg>\n", false},
      {"image/svg+xml", "<?xml version=\"1.0\"?><svg ></svg>", false},
  };
  for (const auto& c : cases) {
    const std::string id = begun(c.mime, c.bytes.size());
    ASSERT_EQ(append_all(id, c.bytes), "null") << c.mime;
    const std::string answer = finish(id);
    EXPECT_EQ(answer, c.accepted ? "pending" : kInvalid) << c.mime << " " << c.bytes;
    if (!c.accepted) {
      // The upload went with its finish: a new begin is needed.
      EXPECT_EQ(finish(id), kLost);
      continue;
    }
    const auto previews = RasterPreviews::get().requests();
    RasterPreviews::get().complete(previews.size() - 1, std::nullopt);
  }
}

TEST_F(RasterUploads, AFinishBeforeEveryByteArrivedFailsAndTheUploadIsGone) {
  const std::string bytes = file_of(kPngMagic, files::kChunk + 10);
  const std::string id = begun("image/png", bytes.size());
  ASSERT_EQ(append(id, 0, base64::encode_url(std::string_view(bytes).substr(0, files::kChunk))), "null");
  EXPECT_EQ(finish(id), kInvalid);
  EXPECT_EQ(append(id, files::kChunk, base64::encode_url(std::string_view(bytes).substr(files::kChunk))), kLost);
  EXPECT_TRUE(RasterPreviews::get().requests().empty());
  EXPECT_NE(begin("image/png", 100), kWait);
}

TEST_F(RasterUploads, AnUploadHasFifteenSecondsFromItsBeginAndThenMakesRoom) {
  const std::string bytes = file_of(kPngMagic, 100);
  const std::string id = begun("image/png", bytes.size());
  EXPECT_EQ(begin("image/png", 100), kWait);
  now_ += 14s;
  EXPECT_EQ(append_all(id, bytes), "null");
  EXPECT_EQ(begin("image/png", 100), kWait);
  now_ += 1s;  // the deadline is never moved by an append
  EXPECT_EQ(finish(id), kLost);

  const std::string stale = begun("image/png", bytes.size());
  now_ += 15s;
  // A begin drops an upload past its deadline and starts anew.
  const std::string fresh = begun("image/png", bytes.size());
  EXPECT_NE(fresh, stale);
  EXPECT_EQ(append_all(stale, bytes), kLost);
  EXPECT_EQ(append_all(fresh, bytes), "null");
}

TEST_F(RasterUploads, AFinishedUploadIsPreviewedAndItsCompletionAnswersTheFinish) {
  const std::string bytes = file_of("\xFF\xD8\xFF", 1000);
  const std::string id = uploaded("image/jpeg", bytes, R"({"left":3,"top":4,"width":50,"height":60})");
  auto previews = RasterPreviews::get().requests();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].script, kScript);
  EXPECT_EQ(previews[0].source, "data:image/jpeg;base64," + base64::encode(bytes));
  EXPECT_EQ(previews[0].identifier, id);
  EXPECT_EQ((std::array{previews[0].left, previews[0].top, previews[0].width, previews[0].height}),
            (std::array<std::uint16_t, 4>{3, 4, 50, 60}));
  EXPECT_TRUE(RasterPreviews::get().current(0));
  // Until the completion, nothing new begins.
  EXPECT_EQ(begin("image/png", 100), kWait);

  RasterPreviews::get().complete(0, R"({"height":2,"src":"data:image/webp;base64,AAAA","width":1})");
  EXPECT_EQ(answers.back(), R"({"src":"data:image/webp;base64,AAAA","width":1,"height":2})");
  EXPECT_NE(begin("image/png", 100), kWait);
}

TEST_F(RasterUploads, ACompletionWithoutAUsablePreviewAnswersItsSentence) {
  const struct {
    std::optional<std::string> result;
    std::string answer;
  } cases[] = {
      {std::nullopt, kInvalid},
      {"{\"src\":", kLost},
      {R"({"src":"data:image/png;base64,AA==","width":1})", kLost},
      {R"({"src":"data:image/png;base64,AA==","width":1,"height":1,"more":true})", kLost},
      {R"({"src":5,"width":1,"height":1})", kLost},
      {R"({"src":"data:image/png;base64,AA==","width":1,"height":1.5})", kLost},
      {R"(["data:image/png;base64,AA==",1,1])", R"({"src":"data:image/png;base64,AA==","width":1,"height":1})"},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    uploaded("image/png", file_of(kPngMagic, 20));
    RasterPreviews::get().complete(index++, c.result);
    EXPECT_EQ(answers.back(), c.answer) << c.result.value_or("(none)");
  }
}

TEST_F(RasterUploads, CancelEndsAnUploadOrAPreviewAndIsAlwaysAnsweredAtOnce) {
  EXPECT_EQ(cancel("nothing"), "null");
  const std::string upload = begun("image/png", 100);
  EXPECT_EQ(cancel(upload), "null");
  EXPECT_EQ(append_all(upload, file_of(kPngMagic, 100)), kLost);
  EXPECT_TRUE(RasterPreviews::get().cancels().empty());

  const std::string id = uploaded("image/png", file_of(kPngMagic, 100));
  EXPECT_EQ(cancel("0123456789abcdef0123456789abcdef"), "null");
  EXPECT_TRUE(RasterPreviews::get().cancels().empty());
  const std::size_t before = answers.size();
  EXPECT_EQ(cancel(id), "null");
  EXPECT_EQ(cancel(id), "null");
  // The native side is asked once; the finish waits for the preview's end.
  EXPECT_EQ(RasterPreviews::get().cancels(), std::vector<std::string>{id});
  EXPECT_EQ(answers.size(), before + 2);
  EXPECT_FALSE(RasterPreviews::get().current(0));
  // Even a result that arrived after the cancel does not count.
  RasterPreviews::get().complete(0, R"({"src":"data:image/png;base64,AA==","width":1,"height":1})");
  EXPECT_EQ(answers.back(), kLost);
  EXPECT_NE(begin("image/png", 100), kWait);
}

TEST_F(RasterUploads, APoisonedLockInterruptsEveryRequest) {
  const std::string id = begun("image/png", 100);
  clock_fails_ = true;
  EXPECT_EQ(append_all(id, file_of(kPngMagic, 100)), kLost);
  clock_fails_ = false;
  EXPECT_EQ(begin("image/png", 100), kLost);
  EXPECT_EQ(cancel(id), kLost);
  // Unreadable requests are still refused as such.
  EXPECT_EQ(call(R"({"kind":"begin"})"), kInvalid);
}

}  // namespace
}  // namespace qm::media
