// Brand specimens against the double: the strict request reader, admission of the package, the
// check of the platform's PNG and observation against the request, the admission re-checks, and
// exactly one answer on every path.
#include "capture/brand_specimen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../frame/admission_state.h"
#include "../frame/surface_fixture.h"
#include "answers.h"
#include "double/appearance.h"
#include "frame/surface.h"
#include "support/base64.h"
#include "support/threads.h"

namespace qm::frame::brand_specimen {
namespace {

using testing_support::Answers;
using testing_support::running;

// Two different UUID strings that uuid_v4 accepts. Admission refuses a proof equal to the token.
constexpr const char* kToken = "0f8e2d1c-3b4a-4c5d-9e6f-7a8b9c0d1e2f";
constexpr const char* kProof = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
// The package origin. Its port differs from the primary preview at 4321 and the draft at 5000,
// both of which are refused as package origins.
constexpr const char* kOrigin = "http://127.0.0.1:7001";

// Parses a case's JSON. If parsing fails, it records a test failure and returns a default value.
json::Value value(std::string_view text) {
  auto read = json::read(text);
  EXPECT_TRUE(read) << text;
  return read ? *read : json::Value();
}

// A request that admission accepts against AdmittedReadTest's project: root /site, the package
// origin, token and proof, sample-3, dark mode and width 390.
json::Object request(std::string_view mode = "dark", std::uint64_t width = 390, std::string_view sample = "sample-3") {
  return json::Object{{"root", "/site"},  {"origin", kOrigin}, {"token", kToken}, {"proof", kProof},
                      {"sampleId", sample}, {"mode", mode},    {"width", width}};
}

// The smallest bytes the check takes for a PNG: the signature, then an IHDR chunk.
std::string png(std::size_t size = 33) {
  // The length is given explicitly because the bytes contain NULs, which would end a C string
  // early.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Pads with zero bytes. png(32) is refused below and 33 is accepted, so the default is the
  // smallest accepted size.
  bytes.resize(size, '\0');
  return bytes;
}

// Builds the platform's observation text that matches request(). `change` is a JSON object whose
// members replace or add keys, so a test can spoil one field at a time.
std::string observation(std::string_view change = "") {
  json::Object o{{"sampleId", "sample-3"},
                 {"mode", "dark"},
                 {"prefersDark", true},
                 {"tag", "button"},
                 {"width", 390},
                 {"rootFontSize", 16},
                 {"measurements", json::Object{{"background-color", "rgb(17, 24, 39)"},
                                               {"border-top-left-radius", "8px"},
                                               {"color", "rgb(255, 255, 255)"}}}};
  if (!change.empty()) {
    const json::Object changed = value(change).get_object();
    for (const auto& [key, v] : changed) o[key] = v;
  }
  return json::write(o);
}

// A sample id is owned only as sample- followed by a number from 0 to 31, with no sign, no leading
// zero and nothing after it. owned_sample_id returns that number.
TEST(BrandSpecimenRequest, OwnedSampleIdsAndPackageTokens) {
  const struct {
    const char* id;
    int number;  // -1: not owned
  } samples[] = {
      {"sample-0", 0}, {"sample-31", 31}, {"sample-9", 9}, {"sample-32", -1}, {"sample-05", -1},
      {"sample-+5", -1}, {"sample-", -1},  {"Sample-1", -1}, {"sample-1 ", -1}, {"sample-255", -1},
      {"sample--1", -1}, {"sample-1a", -1},
  };
  for (const auto& c : samples) {
    const auto owned = owned_sample_id(c.id);
    EXPECT_EQ(owned ? int(*owned) : -1, c.number) << c.id;
  }
  const struct {
    const char* text;
    bool uuid;
  } tokens[] = {
      {kToken, true},
      {"0f8e2d1c-3b4a-4c5d-ae6f-7a8b9c0d1e2f", true},
      {"0F8E2D1C-3B4A-4C5D-9E6F-7A8B9C0D1E2F", false},  // upper case
      {"0f8e2d1c-3b4a-3c5d-9e6f-7a8b9c0d1e2f", false},  // not version 4
      {"0f8e2d1c-3b4a-4c5d-ce6f-7a8b9c0d1e2f", false},  // not the RFC variant
      {"0f8e2d1c3b4a-4c5d-9e6f-7a8b9c0d1e2f0", false},
      {"0f8e2d1c-3b4a-4c5d-9e6f-7a8b9c0d1e2", false},
      {"0f8e2d1c-3b4a-4c5d-9e6f-7a8b9c0d1e2g", false},
  };
  // uuid_v4 requires lowercase hex in five dash-separated groups of 8-4-4-4-12, version digit 4
  // and a variant digit such as 9 or a; c is refused.
  for (const auto& c : tokens) EXPECT_EQ(uuid_v4(c.text), c.uuid) << c.text;
}

TEST(BrandSpecimenRequest, TheReaderTakesExactlySevenKeys) {
  // The array form lists the seven values in the order root, origin, token, proof, sampleId, mode,
  // width.
  const std::string array = std::string(R"(["/site","http://127.0.0.1:7001",")") + kToken + R"(",")" + kProof +
                            R"(","sample-3","light",1440])";
  // Mode must be exactly dark or light; a different case or another name fails reading.
  const struct {
    std::string text;
    bool reads;
  } cases[] = {
      {json::write(request()), true},
      {array, true},
      {json::write(request("Dark")), false},
      {json::write(request("dim")), false},
      {R"({"root":"/site"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Request::read(value(c.text)).has_value(), c.reads) << c.text;

  // A mode also reads from an object whose key names it, here dark with a null value.
  auto map_mode = request();
  map_mode["mode"] = json::Object{{"dark", nullptr}};
  EXPECT_EQ(Request::read(map_mode)->mode, Mode::Dark);
  // One key too many or one too few fails reading.
  auto extra = request();
  extra["theme"] = "dark";
  EXPECT_FALSE(Request::read(extra));
  auto missing = request();
  missing.erase("proof");
  EXPECT_FALSE(Request::read(missing));
  // Width must be an integer in range: a float, 70000, a negative number and a string all fail.
  for (const json::Value& width : {json::Value(390.0), json::Value(70000), json::Value(-390), json::Value("390")}) {
    auto shaped = request();
    shaped["width"] = width;
    EXPECT_FALSE(Request::read(shaped)) << json::write(width);
  }
}

TEST(BrandSpecimenRequest, AdmissionOfThePackage) {
  // This admission holds the primary at 4321 and a draft at 5000, which the origin cases below
  // check against.
  RuntimeAdmission admission;
  admission.observe(running("/site", "http://127.0.0.1:4321/"));
  ASSERT_TRUE(admission.register_draft("/site", "http://127.0.0.1:5000"));
  const auto with = [](std::string_view key, json::Value v) {
    auto r = request();
    r[key] = std::move(v);
    return r;
  };
  const struct {
    json::Object request;
    std::string_view answer;  // empty: admitted
  } cases[] = {
      {request(), ""},
      {request("light", 1440, "sample-0"), ""},
      {with("root", "/other"), kChanged},
      {with("root", "/site/"), kChanged},
      {with("origin", "http://127.0.0.1:7001/"), kChoosePackage},
      {with("origin", "http://127.0.0.1:7001/pkg"), kChoosePackage},
      {with("origin", "http://localhost:7001"), kChoosePackage},
      {with("origin", "https://127.0.0.1:7001"), kChoosePackage},
      {with("origin", "http://127.0.0.1"), kChoosePackage},
      {with("origin", "http://127.0.0.1:4321"), kChoosePackage},  // the project's own preview
      {with("origin", "http://127.0.0.1:5000"), kChoosePackage},  // the draft preview
      {with("token", "0F8E2D1C-3B4A-4C5D-9E6F-7A8B9C0D1E2F"), kChoosePackage},
      {with("token", "0f8e2d1c-3b4a-5c5d-9e6f-7a8b9c0d1e2f"), kChoosePackage},
      {with("proof", "not-a-uuid"), kChoosePackage},
      {with("proof", kToken), kChoosePackage},
      {with("width", 1200), kChoosePackage},
      {with("sampleId", "sample-32"), kChoosePackage},
  };
  for (const auto& c : cases) {
    const auto read = Request::read(c.request);
    ASSERT_TRUE(read) << json::write(c.request);
    const auto scope = Scope::admit(*read, admission);
    // A success maps to an empty view, so both outcomes compare against the table's answer.
    EXPECT_EQ(scope ? std::string_view() : std::string_view(scope.error()), c.answer) << json::write(c.request);
  }
  // The scope builds the page as origin/token/index.html, parses sample-3 to 3 and records the
  // admission's current generation.
  const auto scope = Scope::admit(*Request::read(request()), admission);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->page, std::string(kOrigin) + "/" + kToken + "/index.html");
  EXPECT_EQ(scope->origin, kOrigin);
  EXPECT_EQ(scope->proof, kProof);
  EXPECT_EQ(scope->sample, 3);
  EXPECT_EQ(scope->width, 390);
  EXPECT_EQ(scope->mode, Mode::Dark);
  EXPECT_EQ(scope->generation, admission.generation());

  // An admission that has observed no runtime owns no root, so even a good request answers
  // kChanged.
  RuntimeAdmission none;
  EXPECT_EQ(Scope::admit(*Request::read(request()), none).error(), kChanged);
}

// Sends brand specimen captures to the surface whose primary runtime the base fixture admitted.
class BrandSpecimenTest : public testing_support::AdmittedReadTest {
 protected:
  Answers answers_;
};

TEST_F(BrandSpecimenTest, RequestsThatAreNotAdmittedAreAnsweredAtOnceAndOpenNoReader) {
  // A different root answers kChanged. A bare string fails reading and answers kChoosePackage, as
  // an unsupported width does. All of these are answered before capture returns.
  auto other_root = request();
  other_root["root"] = "/other";
  const struct {
    json::Value request;
    std::string_view answer;
  } cases[] = {
      {other_root, kChanged},
      {json::Value("sample-3"), kChoosePackage},
      {request("light", 1200), kChoosePackage},
  };
  for (const auto& c : cases) {
    Answers answers;
    surface_->capture_brand_specimen(c.request, answers.callback());
    EXPECT_EQ(answers.now(), std::vector<std::string>{std::string(c.answer)});
  }
  // Nothing was posted to the main thread and no specimen reader opened.
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_TRUE(reads().specimens.empty());
}

TEST_F(BrandSpecimenTest, ASpecimenIsAnsweredWithItsPngAndMeasurementsInKeyOrder) {
  // The capture waits for the main-thread step, which opens the platform's reader with the scope's
  // fields.
  surface_->capture_brand_specimen(request(), answers_.callback());
  EXPECT_TRUE(answers_.now().empty());
  platform().run_posted();
  ASSERT_EQ(reads().specimens.size(), 1u);
  const auto& specimen = reads().specimens[0];
  EXPECT_EQ(specimen.page, std::string(kOrigin) + "/" + kToken + "/index.html");
  EXPECT_EQ(specimen.origin, kOrigin);
  EXPECT_EQ(specimen.proof, kProof);
  EXPECT_EQ(specimen.sample, 3u);
  // Dark mode reaches the platform as dark set to true.
  EXPECT_TRUE(specimen.dark);
  EXPECT_EQ(specimen.width, 390);
  EXPECT_TRUE(specimen.on_main_thread);
  const std::string bytes = png(40);
  // The double answers read 0 with 40 PNG bytes and the matching observation.
  reads().answer_specimen(0, &bytes, observation().c_str(), nullptr);
  // The answer's keys come out sorted, the image becomes a base64 PNG data URL, and rootFontSize
  // is written as 16.0.
  const std::string expected =
      R"j(ok {"image":"data:image/png;base64,)j" + base64::encode(bytes) +
      R"j(","measurements":{"background-color":"rgb(17, 24, 39)","border-top-left-radius":"8px","color":"rgb(255, 255, 255)"},)j"
      R"j("mode":"dark","prefersDark":true,"rootFontSize":16.0,"sampleId":"sample-3","tag":"button","width":390})j";
  EXPECT_EQ(answers_.wait(1), std::vector<std::string>{expected});
}

TEST_F(BrandSpecimenTest, ThePlatformsAnswerIsCheckedAgainstTheRequest) {
  const std::string unbounded(kUnbounded);
  const std::string control = "a\xC2\x85" "b";  // U+0085
  // The PNG must be 33 to kMaxPngBytes bytes, with the signature and IHDR at bytes 12 to 15. The
  // observation must be a single JSON object with exactly the expected keys. It must match the
  // request's sample, mode, dark preference and width. It is refused for an upper-case tag or a
  // 32-byte tag, and for a root font size of 0.5 or above 512. It needs exactly the three
  // measurements, each non-empty and free of U+0085; a 129-byte value fails. Each of these answers
  // kUnbounded.
  const struct {
    std::string png;
    std::string observation;
    const char* error;
    std::string answer;  // empty: the specimen
  } cases[] = {
      {png(33), observation(), nullptr, ""},
      {png(kMaxPngBytes), observation(), nullptr, ""},
      {png(32), observation(), nullptr, unbounded},
      {png(kMaxPngBytes + 1), observation(), nullptr, unbounded},
      {"\x89PNX" + png().substr(4), observation(), nullptr, unbounded},
      {png().replace(12, 4, "IDAT"), observation(), nullptr, unbounded},
      {png(), observation(R"({"prefersDark":false})"), nullptr, unbounded},  // rendered without the dark preference
      {png(), observation(R"({"mode":"light"})"), nullptr, unbounded},
      {png(), observation(R"({"sampleId":"sample-4"})"), nullptr, unbounded},
      {png(), observation(R"({"sampleId":"sample-03"})"), nullptr, unbounded},
      {png(), observation(R"({"width":1440})"), nullptr, unbounded},
      {png(), observation(R"({"tag":"Button"})"), nullptr, unbounded},
      {png(), observation(R"({"tag":"a-very-long-custom-element-names"})"), nullptr, unbounded},  // 32 bytes
      {png(), observation(R"({"tag":"a-very-long-custom-element-name"})"), nullptr, ""},         // 31 bytes
      {png(), observation(R"({"rootFontSize":0.5})"), nullptr, unbounded},
      {png(), observation(R"({"rootFontSize":512})"), nullptr, ""},
      {png(), observation(R"({"rootFontSize":512.5})"), nullptr, unbounded},
      {png(), observation(R"({"extra":1})"), nullptr, unbounded},
      {png(), observation(R"({"measurements":{"color":"red","background-color":"red"}})"), nullptr, unbounded},
      {png(), observation(R"({"measurements":{"color":"red","background-color":"red","border-top-left-radius":"0px","x":"1"}})"), nullptr, unbounded},
      {png(), observation(R"({"measurements":{"color":"","background-color":"red","border-top-left-radius":"0px"}})"), nullptr, unbounded},
      {png(), observation(R"({"measurements":{"color":")" + std::string(129, 'r') + R"(","background-color":"red","border-top-left-radius":"0px"}})"), nullptr, unbounded},
      {png(), observation(R"({"measurements":{"color":")" + control + R"(","background-color":"red","border-top-left-radius":"0px"}})"), nullptr, unbounded},
      {png(), observation() + " x", nullptr, unbounded},
      {png(), observation(R"({"tag":")" + std::string(2100, 'a') + R"("})"), nullptr, unbounded},  // over 2048 bytes
      {"", "", "The local Brand specimen package changed.", "The local Brand specimen package changed."},
      {"", "", "bad \xFF text.", "bad \xEF\xBF\xBD text."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Answers answers;
    surface_->capture_brand_specimen(request(), answers.callback());
    platform().run_posted();
    ASSERT_EQ(reads().specimens.size(), i + 1);
    // A failure case hands the double no PNG and no observation, only the error text.
    if (c.error != nullptr) {
      reads().answer_specimen(i, nullptr, nullptr, c.error);
    } else {
      reads().answer_specimen(i, &c.png, c.observation.c_str(), nullptr);
    }
    const auto got = answers.wait(1);
    ASSERT_EQ(got.size(), 1u);
    // Accepted cases check only the prefix, since the image part depends on each case's PNG.
    if (c.answer.empty()) {
      EXPECT_TRUE(got[0].starts_with("ok {\"image\":\"data:image/png;base64,")) << i << " " << got[0].substr(0, 80);
    } else {
      EXPECT_EQ(got[0], c.answer) << i;
    }
  }
}

TEST_F(BrandSpecimenTest, AProjectChangeAnswersChangedEvenForAGoodImage) {
  // Before the main-thread step: no reader opens.
  surface_->capture_brand_specimen(request(), answers_.callback());
  surface_->observe_state(running("/site", "http://127.0.0.1:4999/"));  // a new generation
  // The main-thread step sees the new generation and answers kChanged without opening a reader.
  platform().run_posted();
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kChanged)});
  EXPECT_TRUE(reads().specimens.empty());

  // While the snapshot is taken.
  Answers late;
  // The package origin does not depend on the preview port, so this request is admitted under the
  // new generation.
  surface_->capture_brand_specimen(request(), late.callback());
  platform().run_posted();
  ASSERT_EQ(reads().specimens.size(), 1u);
  // Restoring port 4321 is another generation change, so the finished snapshot is answered
  // kChanged.
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  platform().run_posted();
  const std::string bytes = png();
  reads().answer_specimen(0, &bytes, observation().c_str(), nullptr);
  EXPECT_EQ(late.wait(1), std::vector<std::string>{std::string(kChanged)});
}

TEST_F(BrandSpecimenTest, EveryPathAnswersOnceWithoutAMainThreadAThreadOrAnAdmission) {
  // With posting refused, the capture answers kUnreachable before it returns and no reader opens.
  platform().refuse_posts = true;
  surface_->capture_brand_specimen(request(), answers_.callback());
  platform().refuse_posts = false;
  platform().run_posted();
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kUnreachable)});
  EXPECT_TRUE(reads().specimens.empty());

  Answers threadless;
  surface_->capture_brand_specimen(request(), threadless.callback());
  platform().run_posted();
  // Without a thread, the error answer is delivered before answer_specimen returns, so now is
  // enough.
  threads_testing::refuse_all = true;
  reads().answer_specimen(0, nullptr, nullptr, "The native page reader stopped.");
  threads_testing::refuse_all = false;
  EXPECT_EQ(threadless.now(), std::vector<std::string>{"The native page reader stopped."});

  Answers poisoned;
  // Poisoning the admission makes the next capture answer kChanged at once.
  EXPECT_ANY_THROW(surface_->runtime_admission().with([](RuntimeAdmission&) { throw 1; }));
  surface_->capture_brand_specimen(request(), poisoned.callback());
  EXPECT_EQ(poisoned.now(), std::vector<std::string>{std::string(kChanged)});
}

}  // namespace
}  // namespace qm::frame::brand_specimen
