// The appearance read against the double: the strict request readers and their rules, the
// admission when the request arrives, on the main thread and when the answer goes out, the reading
// of the platform's text, and exactly one answer on every path.
#include "capture/appearance.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../frame/admission_state.h"
#include "../frame/surface_fixture.h"
#include "answers.h"
#include "double/appearance.h"
#include "frame/surface.h"
#include "support/threads.h"

namespace qm::frame::appearance {
namespace {

using testing_support::Answers;
using testing_support::running;

// A page on the primary origin that AdmittedReadTest admits, with a path below the origin's root.
constexpr const char* kPage = "http://127.0.0.1:4321/about/";
// A revision the rules accept on a component locator: 64 lowercase characters. The cases below
// refuse 64 upper-case ones and 63 lowercase ones.
const std::string kRevision(64, 'a');

// Parses a case's JSON. If parsing fails, it records a test failure and returns a default value,
// so the remaining cases still run.
json::Value value(std::string_view text) {
  auto read = json::read(text);
  EXPECT_TRUE(read) << text;
  return read ? *read : json::Value();
}

// An input with one element locator that holds `member` (a JSON member text) besides its own.
std::string with_locator(std::string_view locator) {
  return std::string(R"({"locators":[)") + std::string(locator) + R"(],"styles":false})";
}

// Input::read checks shape only. It takes the object or the array form and refuses unknown keys,
// missing or wrongly typed styles and locators, and arrays longer than the type. Null is taken
// only where a member is optional. Validity against a root is a separate step.
TEST(AppearanceInput, TheReadersRefuseWhatTheTypesDoNotDefine) {
  const struct {
    const char* input;
    bool reads;
  } cases[] = {
      {R"({"locators":[{"file":"/site/a.astro","location":"1:2","tag":"p"}],"styles":false})", true},
      {R"({"locators":[{"file":"/site/a.astro","location":"1:2","tag":"p","revision":null}],"styles":true,"projectedRootClass":null})", true},
      {R"([[["/site/a.astro","1:2","p",null]],false,"dark"])", true},  // the array forms
      {R"([[["/site/a.astro","1:2","p"]],false])", true},              // optional members left off the end
      {R"({"locators":[],"styles":true,"extra":1})", false},            // an unknown key in the input
      {R"({"locators":[{"file":"/site/a.astro","location":"1:2","tag":"p","kind":"x"}],"styles":false})", false},
      {R"({"locators":[]})", false},                                    // styles required
      {R"({"styles":true})", false},
      {R"({"locators":[],"styles":"yes"})", false},
      {R"({"locators":{},"styles":true})", false},
      {R"({"locators":[],"styles":true,"projectedRootClass":3})", false},
      {R"({"locators":[{"file":"/site/a.astro","location":"1:2","tag":"p","revision":5}],"styles":false})", false},
      {R"({"locators":[{"file":"/site/a.astro","location":12,"tag":"p"}],"styles":false})", false},
      {R"([[],true,null,1])", false},  // an array longer than the type
      {R"("locators")", false},
  };
  // Only has_value is compared, so a case that reads here may still break the rules tested next.
  for (const auto& c : cases) EXPECT_EQ(Input::read(value(c.input)).has_value(), c.reads) << c.input;
}

// valid refuses a file that is the root itself, lies outside it, passes through .., is relative or
// holds a NUL; a doubled slash or a . segment still passes. A location must be two digit runs
// joined by one colon. A tag is refused for an upper-case letter, a leading digit or an
// underscore. A revision is allowed only with a component location, and a component location
// requires one.
TEST(AppearanceInput, TheRulesOfARequest) {
  // Builds the component location component:Card:12. It is valid only with the tag @component and
  // a 64-character lowercase revision.
  const std::string component = "component:Card:" + std::string("12");
  const struct {
    std::string locator;  // JSON of one locator, or empty for the input given in `input`
    bool valid;
  } cases[] = {
      {R"({"file":"/site/src/a.astro","location":"12:3","tag":"div"})", true},
      {R"({"file":"/site//src/./a.astro","location":"1:1","tag":"my-el2"})", true},
      {R"({"file":"/site","location":"1:1","tag":"p"})", false},           // the root itself
      {R"({"file":"/site/","location":"1:1","tag":"p"})", false},
      {R"({"file":"/other/a.astro","location":"1:1","tag":"p"})", false},  // outside
      {R"({"file":"/sites/a.astro","location":"1:1","tag":"p"})", false},
      {R"({"file":"/site/../site/a.astro","location":"1:1","tag":"p"})", false},
      {R"({"file":"site/a.astro","location":"1:1","tag":"p"})", false},    // relative
      {R"({"file":"/site/a\u0000.astro","location":"1:1","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":"","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":"12","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":"12:","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":":3","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":"1:2:3","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":"a:2","tag":"p"})", false},
      {R"({"file":"/site/a.astro","location":"1:2","tag":"Div"})", false},
      {R"({"file":"/site/a.astro","location":"1:2","tag":"1a"})", false},
      {R"({"file":"/site/a.astro","location":"1:2","tag":"a_b"})", false},
      {R"({"file":"/site/a.astro","location":"1:2","tag":"p","revision":")" + kRevision + R"("})", false},
      {R"({"file":"/site/a.astro","location":")" + component + R"(","tag":"@component","revision":")" + kRevision + R"("})", true},
      {R"({"file":"/site/a.astro","location":")" + component + R"(","tag":"@component"})", false},
      {R"({"file":"/site/a.astro","location":")" + component + R"(","tag":"@component","revision":")" +
           std::string(64, 'A') + R"("})", false},
      {R"({"file":"/site/a.astro","location":")" + component + R"(","tag":"@component","revision":")" +
           std::string(63, 'a') + R"("})", false},
      {R"({"file":"/site/a.astro","location":"12:3","tag":"@component","revision":")" + kRevision + R"("})", false},
      {R"({"file":"/site/a.astro","location":"component:\u0085","tag":"@component","revision":")" + kRevision + R"("})", false},
  };
  // Each locator is wrapped in an input with styles off. Reading must succeed, so any false
  // verdict comes from valid against the root /site.
  for (const auto& c : cases) {
    const auto input = Input::read(value(with_locator(c.locator)));
    ASSERT_TRUE(input) << c.locator;
    EXPECT_EQ(input->valid("/site"), c.valid) << c.locator;
  }
}

TEST(AppearanceInput, TheBoundsOfARequest) {
  const std::string plain = R"({"file":"/site/a.astro","location":"1:2","tag":"p"})";
  // Joins n copies of a valid locator with commas; 6000 is the most accepted.
  const auto locators = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + plain;
    return out;
  };
  // The file text is exactly `bytes` long because /site/ takes 6 of them, so file(4096) is the
  // longest path accepted.
  const auto file = [](std::size_t bytes) {
    return R"({"file":"/site/)" + std::string(bytes - 6, 'f') + R"(","location":"1:2","tag":"p"})";
  };
  // The location is bytes - 2 ones plus :2, so its length is exactly `bytes`; 256 is the limit.
  const auto located = [](std::size_t bytes) {
    return R"({"file":"/site/a.astro","location":")" + std::string(bytes - 2, '1') + R"(:2","tag":"p"})";
  };
  // The tag fills all of `bytes`; 64 is the limit.
  const auto tag = [](std::size_t bytes) {
    return R"({"file":"/site/a.astro","location":"1:2","tag":")" + std::string(bytes, 'p') + R"("})";
  };
  const auto root_class = [](std::string text) {
    return R"({"locators":[],"styles":true,"projectedRootClass":")" + text + R"("})";
  };
  // An empty locator list is valid only when styles are asked for, so a request must ask for
  // something.
  const struct {
    std::string input;
    bool valid;
  } cases[] = {
      {R"({"locators":[],"styles":true})", true},
      {R"({"locators":[],"styles":false})", false},
      {R"({"locators":[)" + locators(6000) + R"(],"styles":false})", true},
      {R"({"locators":[)" + locators(6001) + R"(],"styles":false})", false},
      {with_locator(file(4096)), true},
      {with_locator(file(4097)), false},
      {with_locator(located(256)), true},
      {with_locator(located(257)), false},
      {with_locator(tag(64)), true},
      {with_locator(tag(65)), false},
      {root_class(std::string(8192, 'c')), true},
      {root_class(std::string(8193, 'c')), false},
      {root_class("dark \u0085 wide"), true},  // only C0 controls and DEL are refused here
      {root_class("dark\\tw"), false},
      {root_class("dark\\u007f"), false},
  };
  for (const auto& c : cases) {
    const auto input = Input::read(value(c.input));
    // Failure messages keep only the first 80 characters, since the 6000-locator input runs to
    // hundreds of kilobytes.
    ASSERT_TRUE(input) << c.input.substr(0, 80);
    EXPECT_EQ(input->valid("/site"), c.valid) << c.input.substr(0, 80);
  }
}

// Sends appearance requests to the surface whose primary runtime the base fixture admitted.
class AppearanceTest : public testing_support::AdmittedReadTest {
 protected:
  // Sends one appearance request for the given root and page URL. Its answer lands in `answers`,
  // either at once or later from another thread, depending on the path.
  void observe(std::string_view url, std::string_view input, Answers& answers, std::string_view root = "/site") {
    surface_->observe_appearance(root, url, value(input), answers.callback());
  }
  // One valid locator under /site with styles off, used wherever the input is not what is being
  // tested.
  static constexpr const char* kInput = R"({"locators":[{"file":"/site/src/a.astro","location":"1:2","tag":"p"}],"styles":false})";
  Answers answers_;
};

// A URL with a fragment, another scheme or another host names no route. Another root, the draft's
// origin or an unknown port is not owned. An unreadable input is invalid, and a readable input
// that breaks the rules is refused.
TEST_F(AppearanceTest, RequestsThatAreNotAdmittedAreAnsweredAtOnceAndOpenNoReader) {
  // Registers a draft preview on port 5000 so that a case can show its origin is never read.
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  const struct {
    const char* root;
    const char* url;
    const char* input;
    std::string_view answer;
  } cases[] = {
      {"/site", "http://127.0.0.1:4321/about/#top", kInput, kChooseRoute},
      {"/site", "https://127.0.0.1:4321/about/", kInput, kChooseRoute},
      {"/site", "http://localhost:4321/about/", kInput, kChooseRoute},
      {"/other", kPage, kInput, kNotOwned},
      {"/site", "http://127.0.0.1:5000/", kInput, kNotOwned},  // a draft is never read
      {"/site", "http://127.0.0.1:4999/", kInput, kNotOwned},
      {"/site", kPage, R"({"locators":[],"styles":true,"more":0})", kInvalidRequest},
      {"/site", kPage, R"([])", kInvalidRequest},
      {"/site", kPage, R"({"locators":[],"styles":false})", kRefused},
  };
  for (const auto& c : cases) {
    Answers answers;
    observe(c.url, c.input, answers, c.root);
    // The test uses now, not wait, because a refused request must be answered before observe
    // returns.
    EXPECT_EQ(answers.now(), std::vector<std::string>{std::string(c.answer)}) << c.url << " " << c.input;
  }
  // Nothing was posted to the main thread, and no read reached the platform double.
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_TRUE(reads().appearances.empty());
}

TEST_F(AppearanceTest, AnEmbeddedProgramWithANulIsRefused) {
  // Calls admit directly on a standalone admission that holds the same primary runtime.
  RuntimeAdmission admission;
  admission.observe(running("/site", "http://127.0.0.1:4321/"));
  EXPECT_TRUE(admit(admission, "/site", kPage, value(kInput), "return 1;"));
  // The explicit length keeps the NUL inside the program text; a plain C string would end before
  // it.
  const auto refused = admit(admission, "/site", kPage, value(kInput), std::string_view("return\0 1;", 10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInvalidProgram);
}

TEST_F(AppearanceTest, AnAdmittedReadReachesThePlatformAndItsTextIsAnsweredAsJson) {
  // A query is allowed, and the input goes on as it arrived (here in the array form).
  observe("http://127.0.0.1:4321/about/?tab=1", R"([[["/site/src/a.astro","1:2","p",null]],true])", answers_);
  // An admitted request is not answered until the posted main-thread step has run.
  EXPECT_TRUE(answers_.now().empty());
  platform().run_posted();
  ASSERT_EQ(reads().appearances.size(), 1u);
  const auto& read = reads().appearances[0];
  EXPECT_EQ(read.url, "http://127.0.0.1:4321/about/?tab=1");
  // The origin is the page URL without its path and query.
  EXPECT_EQ(read.origin, "http://127.0.0.1:4321");
  EXPECT_EQ(read.input, R"([[["/site/src/a.astro","1:2","p",null]],true])");
  EXPECT_TRUE(read.on_main_thread);
  // The double answers read 0 with this result text and no failure. The answer then arrives on its
  // own thread, so the test waits for it.
  reads().answer_appearance(0, R"({"roots":[[]],"pageStyles":null})", nullptr);
  EXPECT_EQ(answers_.wait(1), std::vector<std::string>{R"(ok {"roots":[[]],"pageStyles":null})"});
}

TEST_F(AppearanceTest, ThePlatformsAnswerIsReadOnItsOwnThread) {
  // 127 nested arrays are the deepest result accepted; 128 are refused as an invalid result.
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // A result must be exactly one complete JSON value, of any kind. A failure text is passed on
  // with invalid UTF-8 replaced by U+FFFD. With neither a result nor a failure, the answer is
  // kUnavailable.
  const struct {
    const char* result;
    const char* failure;
    std::string answer;
  } cases[] = {
      {"[[]]", nullptr, "ok [[]]"},
      {"\"text\"", nullptr, "ok \"text\""},  // any JSON value
      {"{\"roots\":", nullptr, std::string(kInvalidResult)},
      {"[1] [2]", nullptr, std::string(kInvalidResult)},
      {deepest.c_str(), nullptr, "ok " + deepest},
      {too_deep.c_str(), nullptr, std::string(kInvalidResult)},
      {nullptr, "The native page reader stopped.", "The native page reader stopped."},
      {nullptr, "bad \xFF text.", "bad \xEF\xBF\xBD text."},
      {nullptr, nullptr, std::string(kUnavailable)},
  };
  // The double keeps every read, so the i-th case answers read i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Answers answers;
    observe(kPage, kInput, answers);
    platform().run_posted();
    ASSERT_EQ(reads().appearances.size(), i + 1);
    reads().answer_appearance(i, cases[i].result, cases[i].failure);
    EXPECT_EQ(answers.wait(1), std::vector<std::string>{cases[i].answer}) << i;
  }
}

TEST_F(AppearanceTest, APrimaryChangeAnswersChangedAndNothingElse) {
  // Before the main-thread step: no reader, and the answer is written there.
  observe(kPage, kInput, answers_);
  // The primary moves to port 4999 while the request still waits for its main-thread step. That
  // step then answers kChanged instead of reading.
  surface_->observe_state(running("/site", "http://127.0.0.1:4999/"));
  platform().run_posted();
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kChanged)});
  EXPECT_TRUE(reads().appearances.empty());

  // Before the answer goes out: a good read is dropped.
  Answers late;
  // This page is on the new primary, so it is admitted and its read opens.
  observe("http://127.0.0.1:4999/about/", kInput, late);
  platform().run_posted();
  ASSERT_EQ(reads().appearances.size(), 1u);
  // Moving the primary back before the platform answers makes the admission check fail again when
  // the answer goes out.
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  platform().run_posted();
  reads().answer_appearance(0, "[[]]", nullptr);
  EXPECT_EQ(late.wait(1), std::vector<std::string>{std::string(kChanged)});
}

TEST_F(AppearanceTest, EveryPathAnswersOnceWithoutAMainThreadOrAThread) {
  // With posting refused, the request cannot reach the main thread and is answered kUnreachable at
  // once. Running posted work afterwards shows that nothing was queued.
  platform().refuse_posts = true;
  observe(kPage, kInput, answers_);
  platform().refuse_posts = false;
  platform().run_posted();
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kUnreachable)});
  EXPECT_TRUE(reads().appearances.empty());

  // No thread for the answer: it is made on the main thread rather than lost.
  Answers threadless;
  observe(kPage, kInput, threadless);
  platform().run_posted();
  // Thread creation is refused only around the platform's answer. The fixture's TearDown also
  // clears this flag in case the test ends early.
  threads_testing::refuse_all = true;
  reads().answer_appearance(0, "[]", nullptr);
  threads_testing::refuse_all = false;
  // The test uses now, not wait, because without a thread the answer is given before
  // answer_appearance returns.
  EXPECT_EQ(threadless.now(), std::vector<std::string>{"ok []"});
}

TEST_F(AppearanceTest, APoisonedAdmissionOwnsNothing) {
  // A throw inside `with` poisons the admission. After that, the request is answered kNotOwned at
  // once and no read opens.
  EXPECT_ANY_THROW(surface_->runtime_admission().with([](RuntimeAdmission&) { throw 1; }));
  observe(kPage, kInput, answers_);
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kNotOwned)});
}

}  // namespace
}  // namespace qm::frame::appearance
