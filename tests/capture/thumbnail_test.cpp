// Captures of saved pages against the double: the admission when the request arrives, on the main
// thread and when the answer goes out, the source-file rules, the check of the platform's bytes,
// and exactly one answer on every path.
#include "capture/thumbnail.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../frame/admission_state.h"
#include "answers.h"
#include "../frame/surface_fixture.h"
#include "answers.h"
#include "double/capture.h"
#include "frame/surface.h"
#include "support/base64.h"

namespace qm::frame::thumbnail {
namespace {

using testing_support::Answers;
using testing_support::running;

constexpr const char* kPage = "http://127.0.0.1:4321/about/";
// The shortest bytes that pass the JPEG check: the start marker and the end marker.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x01\xFF\xD9";

class CaptureTest : public testing_support::SurfaceShellTest {
 protected:
  // Runs the work that observe_state posted, so each test starts with an empty queue; the
  // zero-queued check at the end of the first test depends on this.
  void admit(std::string_view origin = "http://127.0.0.1:4321") {
    surface_->observe_state(running("/site", std::string(origin) + "/"));
    platform().run_posted();
  }
  // Requests pile up in this record for the whole test, which is why the byte-check loop expects
  // request i at index i rather than at index 0.
  platform_double::Captures& captures() { return platform_double::Captures::get(); }
  // Shared collector for tests that make a single capture; the loops build their own Answers so
  // each case sees only its own answer.
  Answers answers_;
};

TEST_F(CaptureTest, RequestsThatAreNotAdmittedAreAnsweredAtOnceAndOpenNoReader) {
  admit();
  // Registers a draft on port 5000, so the 5000 case shows that a draft's origin is refused as not
  // owned rather than as a page to choose.
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  // The path is 4100 characters long, and the case expects it to be refused as a page to choose.
  const std::string long_url = "http://127.0.0.1:4321/" + std::string(4100, 'a');
  const struct {
    const char* root;
    std::string url;
    std::optional<std::string_view> source;
    std::string_view answer;
  } cases[] = {
      {"/site", "http://127.0.0.1:4321/#top", std::nullopt, kChoosePage},
      {"/site", "https://127.0.0.1:4321/", std::nullopt, kChoosePage},
      {"/site", "http://localhost:4321/", std::nullopt, kChoosePage},
      {"/site", long_url, std::nullopt, kChoosePage},
      {"/other", kPage, std::nullopt, kNotOwned},
      {"/site", "http://127.0.0.1:5000/", std::nullopt, kNotOwned},  // the draft never owns one
      {"/site", "http://127.0.0.1:4321/?a=1", std::nullopt, kChooseSavedPage},
      {"/site", "http://127.0.0.1:4321/_quillmere/island", std::nullopt, kChooseSavedPage},
      {"/site", "http://127.0.0.1:4321/%5Fquillmere/x", std::nullopt, kChooseSavedPage},
      {"/site", kPage, "src/Card.astro", kChooseComponent},
  };
  // Cases that carry a source file go through the catalogue entry point; all other cases go
  // through the project thumbnail.
  for (const auto& c : cases) {
    Answers answers;
    if (c.source) {
      surface_->capture_catalogue_thumbnail(c.root, c.url, *c.source, answers.callback());
    } else {
      surface_->capture_project_thumbnail(c.root, c.url, answers.callback());
    }
    // now() returns only what was delivered during the call itself, so one answer here shows that
    // each refusal is made before any main-thread step is posted.
    EXPECT_EQ(answers.now(), std::vector<std::string>{std::string(c.answer)}) << c.url;
  }
  // No case leaves a posted step behind, so none of them reached the main thread.
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_TRUE(captures().requests.empty());
}

TEST_F(CaptureTest, SourceFilesMustBeAstroFilesInsideTheProject) {
  const struct {
    const char* file;
    bool accepted;
  } cases[] = {
      {"/site/src/components/Card.astro", true},
      {"/site//src/./Card.astro", true},
      {"src/Card.astro", false},                 // relative
      {"/site/src/Card.ASTRO", false},           // the extension's case counts
      {"/site/src/Card.md", false},
      {"/site/src/.astro", false},               // a hidden file has no extension
      {"/other/Card.astro", false},
      {"/sites/Card.astro", false},              // a longer name is not the root
      {"/site/../site/Card.astro", false},
      {"/site/src/Ca\trd.astro", false},
      {"/site/src/Ca\xC2\x85rd.astro", false},  // U+0085, a control character
      {"/site/src/Ca\x7Frd.astro", false},
  };
  // source_file takes the project root first and then the file; only the presence of a value is
  // checked here, not its contents.
  for (const auto& c : cases) {
    EXPECT_EQ(source_file("/site", c.file).has_value(), c.accepted) << c.file;
  }
  // The file is inside the root and ends in .astro, yet its 4100-character name is still refused.
  EXPECT_FALSE(source_file("/site", "/site/" + std::string(4100, 'a') + ".astro"));
  // The explicit length of 15 keeps the embedded NUL, since a char-pointer constructor would stop
  // at it; the error for this source is kChooseComponent.
  EXPECT_EQ(source_file("/site", std::string("/site/a\0b.astro", 15)).error(), kChooseComponent);
}

TEST_F(CaptureTest, AThumbnailIsAnsweredAsAJpegDataUrl) {
  admit();
  surface_->capture_project_thumbnail("/site", kPage, answers_.callback());
  // Nothing is answered yet, because the capture only begins when the posted main-thread step
  // runs.
  EXPECT_TRUE(answers_.now().empty());
  platform().run_posted();
  ASSERT_EQ(captures().requests.size(), 1u);
  const auto& request = captures().requests[0];
  EXPECT_EQ(request.route, kPage);
  EXPECT_EQ(request.origin, "http://127.0.0.1:4321");
  // A project thumbnail sends neither a source file nor a width; covers and artboards fill in one
  // of each.
  EXPECT_FALSE(request.source);
  EXPECT_FALSE(request.width);
  EXPECT_TRUE(request.on_main_thread);
  captures().answer_bytes(0, kJpeg);
  // The answer is "ok " followed by a JSON string that holds a data URL of the exact bytes the
  // double returned.
  EXPECT_EQ(answers_.wait(1), std::vector<std::string>{"ok \"data:image/jpeg;base64," + base64::encode(kJpeg) + "\""});
}

TEST_F(CaptureTest, CoversAndArtboardsReachThePlatformWithWhatTheyNeed) {
  admit();
  // A cover's page may carry a query and need not be a site document.
  surface_->capture_catalogue_thumbnail("/site", "http://127.0.0.1:4321/_quillmere/island?x=1",
                                        "/site/src/components/Card.astro", answers_.callback());
  // An artboard passes its width through to the platform unchanged, here 390, and sends no source.
  surface_->capture_project_artboard("/site", kPage, 390, answers_.callback());
  platform().run_posted();
  ASSERT_EQ(captures().requests.size(), 2u);
  EXPECT_EQ(captures().requests[0].source, "/site/src/components/Card.astro");
  EXPECT_EQ(captures().requests[1].width, 390u);
  EXPECT_FALSE(captures().requests[1].source);
}

TEST_F(CaptureTest, ThePlatformsBytesAreCheckedAgainstTheKindsBudgetAndTheJpegMarkers) {
  admit();
  // The total is 3 start bytes, budget minus 4 filler bytes and 2 end bytes, which is budget + 1
  // bytes: one more than a project thumbnail may hold.
  const std::string over_thumbnail = "\xFF\xD8\xFF" + std::string(kThumbnailBudget - 5 + 1, 'x') + "\xFF\xD9";
  const struct {
    bool cover;
    std::string bytes;
    const char* error;
    std::string answer;  // empty: the data URL
  } cases[] = {
      {false, kJpeg, nullptr, ""},
      {false, "", nullptr, std::string(kCoverUnavailable)},
      {false, "\xFF\xD8\xFF", nullptr, std::string(kCoverUnavailable)},  // 3 bytes or fewer
      {false, over_thumbnail, nullptr, std::string(kCoverUnavailable)},
      {true, over_thumbnail, nullptr, ""},                               // within a cover's budget
      {false, std::string("\xFF\xD8\xFF\x00\x00", 5), nullptr, std::string(kNotJpeg)},  // no end marker
      {false, "\x89PNG\xFF\xD9", nullptr, std::string(kNotJpeg)},
      {false, kJpeg, "The native page reader stopped.", "The native page reader stopped."},
      {false, "", "bad \xFF text.", "bad \xEF\xBF\xBD text."},  // invalid UTF-8 replaced
  };
  // The loop shares the fixture's request record, so case i answers request i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Answers answers;
    if (c.cover) {
      surface_->capture_catalogue_thumbnail("/site", kPage, "/site/src/Card.astro", answers.callback());
    } else {
      surface_->capture_project_thumbnail("/site", kPage, answers.callback());
    }
    platform().run_posted();
    ASSERT_EQ(captures().requests.size(), i + 1);
    // An error text from the platform becomes the answer as it is, except that invalid UTF-8 is
    // replaced with U+FFFD.
    if (c.error) {
      captures().answer_error(i, c.error);
    } else {
      captures().answer_bytes(i, c.bytes);
    }
    // Accepted bytes come back base64-encoded exactly as sent; refused bytes give the case's
    // sentence instead.
    const std::string expected =
        c.answer.empty() ? "ok \"data:image/jpeg;base64," + base64::encode(c.bytes) + "\"" : c.answer;
    EXPECT_EQ(answers.wait(1), std::vector<std::string>{expected}) << i;
  }
}

TEST_F(CaptureTest, AnAdmissionChangeAnswersChangedAndNothingElse) {
  admit();
  // Before the main-thread step: no capture is asked for, and the answer is written there.
  surface_->capture_project_thumbnail("/site", kPage, answers_.callback());
  // The port moves before the posted step runs, so that step finds the request no longer admitted.
  surface_->observe_state(running("/site", "http://127.0.0.1:4999/"));
  // The refusal has not been written yet, because it belongs to the main-thread step.
  ASSERT_TRUE(answers_.now().empty());
  platform().run_posted();
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kChanged)});
  EXPECT_TRUE(captures().requests.empty());

  // Before the answer goes out: the bytes are dropped.
  Answers late;
  // The request targets the new 4999 origin, so it is admitted and the capture does start.
  surface_->capture_project_artboard("/site", "http://127.0.0.1:4999/about/", 1200, late.callback());
  platform().run_posted();
  ASSERT_EQ(captures().requests.size(), 1u);
  // The root changes while the capture is in flight, so the bytes that arrive afterwards are
  // answered with kChanged instead of a data URL.
  surface_->observe_state(running("/other", "http://127.0.0.1:4999/"));
  platform().run_posted();
  captures().answer_bytes(0, kJpeg);
  EXPECT_EQ(late.wait(1), std::vector<std::string>{std::string(kChanged)});
}

TEST_F(CaptureTest, AMainThreadThatCannotBeReachedIsAnsweredOnce) {
  admit();
  // A refused post is answered with kReaderUnavailable, and the flag is cleared before run_posted
  // to show that nothing queued answers a second time.
  platform().refuse_posts = true;
  surface_->capture_project_thumbnail("/site", kPage, answers_.callback());
  platform().refuse_posts = false;
  platform().run_posted();
  EXPECT_EQ(answers_.now(), std::vector<std::string>{std::string(kReaderUnavailable)});
  EXPECT_TRUE(captures().requests.empty());
}

// Each handler returns whether its arguments had the right shape; a missing or extra argument, or
// a wrong type, returns false and delivers no answer.
TEST_F(CaptureTest, TheHostCallsCheckTheirShapesAndTheArtboardsWidth) {
  admit();
  const struct {
    bool (*handler)(const std::shared_ptr<Surface>&, const json::Array&, ValueCallback);
    const char* args;
    bool shaped;
    std::string answer;  // empty: posted to the main thread
  } cases[] = {
      {project_thumbnail, R"(["/site"])", false, ""},
      {project_thumbnail, R"(["/site","http://127.0.0.1:4321/about/",1])", false, ""},
      {project_thumbnail, R"(["/site","http://127.0.0.1:4321/about/"])", true, ""},
      {catalogue_thumbnail, R"(["/site","http://127.0.0.1:4321/about/"])", false, ""},
      {catalogue_thumbnail, R"(["/site","http://127.0.0.1:4321/about/","/site/a.astro"])", true, ""},
      {project_artboard, R"(["/site",5,390])", false, ""},
      {project_artboard, R"(["/site","http://127.0.0.1:4321/about/"])", false, ""},
      {project_artboard, R"(["/site","http://127.0.0.1:4321/about/",1200])", true, ""},
      {project_artboard, R"(["/site","http://127.0.0.1:4321/about/",391])", true, std::string(kChooseWidth)},
      {project_artboard, R"(["/site","http://127.0.0.1:4321/about/","390"])", true, std::string(kChooseWidth)},
      {project_artboard, R"(["/site","http://127.0.0.1:4321/about/",390.0])", true, std::string(kChooseWidth)},
      {project_artboard, R"(["/site","http://127.0.0.1:4321/about/",-390])", true, std::string(kChooseWidth)},
  };
  for (const auto& c : cases) {
    Answers answers;
    const auto args = json::read(c.args);
    ASSERT_TRUE(args) << c.args;
    // Arguments that are shaped but carry an unusable width are answered with kChooseWidth during
    // the call; among the widths tried here, only the integer 1200 goes on to be posted.
    EXPECT_EQ(c.handler(surface_, args->get_array(), answers.callback()), c.shaped) << c.args;
    const auto now = answers.now();
    if (c.answer.empty()) {
      EXPECT_TRUE(now.empty()) << c.args;
    } else {
      EXPECT_EQ(now, std::vector<std::string>{c.answer}) << c.args;
    }
  }
  platform().run_posted();
  // The three steps posted are the shaped project thumbnail, the shaped catalogue thumbnail and
  // the 1200-wide artboard.
  EXPECT_EQ(captures().requests.size(), 3u);
}

}  // namespace
}  // namespace qm::frame::thumbnail
