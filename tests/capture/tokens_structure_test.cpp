// Design token and page structure reads against the double: the owned-page rules, the platform's
// request, the shapes a script's text must have, the receipts, the admission tested on the main
// thread and again at delivery, and exactly one answer from the thread each path must use.
#include "capture/tokens_structure.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../frame/admission_state.h"
#include "../frame/surface_fixture.h"
#include "answers.h"
#include "double/page_reads.h"
#include "frame/surface.h"
#include "support/threads.h"

namespace qm::frame::passive_observation {
namespace {

using testing_support::Answers;
using testing_support::running;

constexpr const char* kPage = "http://127.0.0.1:4321/about/";
// Tests that loop over kModes check that both read modes follow the same rule.
constexpr Mode kModes[] = {Mode::Tokens, Mode::Page};
// The smallest structure text that the Page mode parses as valid, used as a good answer and as a
// wrong shape for the Tokens mode.
constexpr const char* kStructure = R"({"title":"About","elements":[],"truncated":false})";

class ObservationTest : public testing_support::SurfaceShellTest {
 protected:
  void admit(std::string_view root = "/site", std::string_view url = "http://127.0.0.1:4321/") {
    surface_->observe_state(running(root, url));
    platform().run_posted();
  }
  // Reads the current admission's generation; a tokens answer carries this number as a JSON
  // string.
  std::uint64_t generation() {
    return *surface_->runtime_admission().with([](const RuntimeAdmission& a) { return a.generation(); });
  }
  platform_double::PageReads& reads() { return platform_double::PageReads::get(); }
};

// Unlike captures, every refusal here, including another root or the draft's page, is answered
// with kChoosePage.
TEST_F(ObservationTest, PagesThatMayNotBeReadAreAnsweredAtOnceAndOpenNoReader) {
  admit();
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  const struct {
    const char* root;
    std::string url;
    // The width is 64 bits wide, so a value whose low 32 bits are zero, such as 1200 << 32, can
    // reach the check.
    std::uint64_t width;
  } cases[] = {
      {"/site", kPage, 391},
      {"/site", kPage, 0},
      {"/site", kPage, 1200ull << 32},  // no narrowing makes a width of it
      {"/site", "http://127.0.0.1:4321/about/?a=1", 1200},
      {"/site", "http://127.0.0.1:4321/about/?", 1200},
      {"/site", "http://127.0.0.1:4321/about/#top", 1200},
      {"/site", "http://127.0.0.1:4321/_quillmere/island", 1200},
      {"/site", "https://127.0.0.1:4321/about/", 1200},
      {"/site", "http://localhost:4321/about/", 1200},
      {"/site/", kPage, 1200},                      // the root byte for byte
      {"/other", kPage, 1200},
      {"/site", "http://127.0.0.1:5000/about/", 390},  // the draft's page
  };
  for (const Mode mode : kModes) {
    for (const auto& c : cases) {
      Answers answers;
      surface_->read_owned_page(c.root, c.url, c.width, mode, answers.callback());
      EXPECT_EQ(answers.now(), std::vector<std::string>{std::string(kChoosePage)}) << c.url << " " << c.width;
    }
  }
  // No case posted a step or opened a reader, in either mode.
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_TRUE(reads().requests.empty());
}

TEST_F(ObservationTest, APageUnderTheBasePathIsReadAtItsWidthWithItsModesBudget) {
  // With the base path /docs/, a page outside it is refused even though its origin matches.
  admit("/site", "http://127.0.0.1:4321/docs/");
  Answers outside;
  surface_->read_owned_page("/site", "http://127.0.0.1:4321/about/", 1200, Mode::Page, outside.callback());
  EXPECT_EQ(outside.now(), std::vector<std::string>{std::string(kChoosePage)});

  const struct {
    Mode mode;
    std::uint64_t width;
    std::size_t budget;
  } cases[] = {{Mode::Tokens, 390, kTokenBudget}, {Mode::Page, 1200, kPageBudget}};
  for (const auto& c : cases) {
    Answers answers;
    // The request carries the normalized URL, so "/docs/a/../guide" is sent as "/docs/guide".
    surface_->read_owned_page("/site", "http://127.0.0.1:4321/docs/a/../guide", c.width, c.mode, answers.callback());
    EXPECT_TRUE(answers.now().empty());
    platform().run_posted();
    ASSERT_EQ(reads().requests.size(), 1u);
    const auto& request = reads().requests[0];
    EXPECT_EQ(request.url, "http://127.0.0.1:4321/docs/guide");
    EXPECT_EQ(request.origin, "http://127.0.0.1:4321");
    EXPECT_EQ(request.width, c.width);
    EXPECT_EQ(request.budget, c.budget);
    EXPECT_TRUE(request.on_main_thread);
    // The read is answered so that it lets go of what it carries.
    reads().answer_failure(0, "The read ended.");
    answers.wait(1);
    // Clears the record so that the next mode's request is again at index 0.
    reads().reset();
  }
}

TEST_F(ObservationTest, TokensAreAnsweredWithTheirGenerationAndAStructureAsItCame) {
  admit();
  // The second admit moves to port 4322, so the generation expected below is the one after that
  // move, and the read targets 4322.
  admit("/site", "http://127.0.0.1:4322/");
  const std::string rows = R"([{"group":"colors","role":"primary","name":"primary","value":"#ff0000"}])";
  const struct {
    Mode mode;
    std::string text;
    std::string answer;
  } cases[] = {
      {Mode::Tokens, rows, "ok {\"generation\":\"" + std::to_string(generation()) + "\",\"rows\":" + rows + "}"},
      {Mode::Page, kStructure, std::string("ok ") + kStructure},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Answers answers;
    surface_->read_owned_page("/site", "http://127.0.0.1:4322/about/", 1200, cases[i].mode, answers.callback());
    platform().run_posted();
    reads().answer_text(i, cases[i].text);
    EXPECT_EQ(answers.wait(1), std::vector<std::string>{cases[i].answer});
    // The answer is delivered off the main thread once the platform's text has been checked.
    EXPECT_EQ(answers.on_main(), std::vector<bool>{false});
  }
}

TEST_F(ObservationTest, AScriptsTextMustHaveItsModesShape) {
  // The most rows a text may hold, and one more.
  std::string rows40 = "[1";
  // Builds "[1" followed by 39 more ",1", which makes 40 rows; the next case puts one more 1 in
  // front, making 41.
  for (int i = 1; i < 40; ++i) rows40 += ",1";
  rows40 += "]";
  const struct {
    Mode mode;
    std::string text;
    bool accepted;
  } cases[] = {
      {Mode::Tokens, "[]", true},
      {Mode::Tokens, rows40, true},
      {Mode::Tokens, "[1," + rows40.substr(1), false},  // 41 rows
      {Mode::Tokens, "{}", false},
      {Mode::Tokens, "\"[]\"", false},
      {Mode::Tokens, "[", false},
      {Mode::Tokens, "[\"" + std::string(kTokenBudget, 'a') + "\"]", false},  // over the budget
      {Mode::Page, kStructure, true},
      {Mode::Page, R"({"elements":[{}],"truncated":true,"title":""})", true},
      {Mode::Page, R"({"title":"About","elements":[],"truncated":false,"more":1})", false},
      {Mode::Page, R"({"title":"About","elements":[]})", false},
      {Mode::Page, R"({"title":1,"elements":[],"truncated":false})", false},
      {Mode::Page, R"({"title":"About","elements":[],"truncated":0})", false},
      {Mode::Page, R"({"title":"About","elements":[{},{}],"truncated":false})", false},
      {Mode::Page, R"({"title":"About","elements":{},"truncated":false})", false},
      {Mode::Page, R"({"title":"About","title":"Again","elements":[],"truncated":false})", false},
      {Mode::Page, R"(["About",false,[]])", false},
      {Mode::Page, "[]", false},
  };
  // Both modes refuse a text of the wrong shape with the same sentence, kChoosePage.
  for (const auto& c : cases) {
    const auto read = Read::parse(c.mode, c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << c.text.substr(0, 80);
    if (!read) {
      EXPECT_EQ(read.error(), kChoosePage);
    }
  }
}

TEST_F(ObservationTest, WhatThePlatformAnswersIsCheckedBeforeItIsParsed) {
  admit();
  const struct {
    Mode mode;
    const char* failure;
    std::string text;
    std::string answer;
  } cases[] = {
      {Mode::Tokens, "The native page reader is busy. Refresh the selected preview.", "",
       "The native page reader is busy. Refresh the selected preview."},
      {Mode::Page, "bad \xFF text.", "", "bad \xEF\xBF\xBD text."},  // invalid UTF-8 replaced
      {Mode::Tokens, nullptr, "[" + std::string(kTokenBudget, ' ') + "]", std::string(kChoosePage)},
      {Mode::Page, nullptr, "<html>", std::string(kChoosePage)},
      {Mode::Tokens, nullptr, kStructure, std::string(kChoosePage)},  // the other mode's shape
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Answers answers;
    surface_->read_owned_page("/site", kPage, 390, c.mode, answers.callback());
    platform().run_posted();
    ASSERT_EQ(reads().requests.size(), i + 1);
    if (c.failure) {
      reads().answer_failure(i, c.failure);
    } else {
      reads().answer_text(i, c.text);
    }
    EXPECT_EQ(answers.wait(1), std::vector<std::string>{c.answer}) << i;
  }
}

TEST_F(ObservationTest, AnAdmissionThatMovesAnswersTheModesChangedSentence) {
  for (const Mode mode : kModes) {
    // Each mode starts from an empty read record and a freshly observed admission on port 4321.
    platform_double::PageReads::get().reset();
    admit();
    // Before the main-thread step: no reader opens, and the refusal is written from the main thread.
    Answers early;
    surface_->read_owned_page("/site", kPage, 1200, mode, early.callback());
    // The port moves before the posted step runs, so no reader is opened for this request.
    surface_->observe_state(running("/site", "http://127.0.0.1:4999/"));
    ASSERT_TRUE(early.now().empty());
    platform().run_posted();
    EXPECT_EQ(early.now(), std::vector<std::string>{std::string(changed(mode))});
    // The changed sentence is written from the main thread, inside the step that found the
    // admission moved.
    EXPECT_EQ(early.on_main(), std::vector<bool>{true});
    EXPECT_TRUE(reads().requests.empty());

    // Before the answer goes out: the result is dropped, even one that would not parse.
    Answers late;
    surface_->read_owned_page("/site", "http://127.0.0.1:4999/about/", 1200, mode, late.callback());
    platform().run_posted();
    ASSERT_EQ(reads().requests.size(), 1u);
    // The root moves while the reader is open, so even a reply that would not parse is answered
    // with the changed sentence and is never parsed.
    surface_->observe_state(running("/other", "http://127.0.0.1:4999/"));
    platform().run_posted();
    reads().answer_text(0, mode == Mode::Tokens ? "[]" : "nonsense");
    EXPECT_EQ(late.wait(1), std::vector<std::string>{std::string(changed(mode))});
  }
  EXPECT_EQ(changed(Mode::Tokens), "The selected Astro preview changed. Discover project tokens again.");
  EXPECT_EQ(changed(Mode::Page), "The selected Astro preview changed. Reconstruct the project again.");
}

// A refused post is answered with the mode's changed sentence, whereas a capture answers with
// kReaderUnavailable in the same situation.
TEST_F(ObservationTest, AMainThreadThatCannotBeReachedAnswersOnceWithTheChangedSentence) {
  admit();
  for (const Mode mode : kModes) {
    Answers answers;
    platform().refuse_posts = true;
    surface_->read_owned_page("/site", kPage, 390, mode, answers.callback());
    platform().refuse_posts = false;
    platform().run_posted();
    EXPECT_EQ(answers.now(), std::vector<std::string>{std::string(changed(mode))});
  }
  EXPECT_TRUE(reads().requests.empty());
}

TEST_F(ObservationTest, WithoutAThreadForTheCompletionTheAnswerIsMadeOnTheMainThread) {
  admit();
  Answers answers;
  surface_->read_owned_page("/site", kPage, 390, Mode::Tokens, answers.callback());
  platform().run_posted();
  // While no completion thread can be had, the answer is written on the main thread during
  // answer_text itself, so now() already holds it.
  threads_testing::refuse_all = true;
  reads().answer_text(0, "[]");
  threads_testing::refuse_all = false;
  EXPECT_EQ(answers.now(), std::vector<std::string>{"ok {\"generation\":\"" + std::to_string(generation()) +
                                                    "\",\"rows\":[]}"});
  EXPECT_EQ(answers.on_main(), std::vector<bool>{true});
}

}  // namespace
}  // namespace qm::frame::passive_observation
