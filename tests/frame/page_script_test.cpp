// The page-script runners, the stage navigation fence and the selection's issue path, through the
// platform double, which runs the same answering rule and time limits as the real layer: results
// within their caps, the sentences, one answer per call, and the fence's arming and release.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "double/double.h"
#include "double/frame.h"
#include "double/page_scripts.h"
#include "double/timers.h"
#include "frame/inspection/frame_dom.h"
#include "frame/selection/document.h"
#include "frame/selection/issue.h"
#include "frame/stage_navigation.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "qm/selection.h"
#include "qm/stage_frame.h"
#include "qm/webview.h"
#include "qm/window.h"

namespace qm::frame {
namespace {

using page_call::Outcome;
using platform_double::Frames;
using platform_double::PageScripts;
using platform_double::Platform;
using platform_double::Timers;

constexpr const char* kPage = "http://127.0.0.1:4321/";
constexpr const char* kLease = "0123456789abcdef0123456789abcdef";

// Every answer a runner gave: the JSON text, or "error: " and the sentence.
struct Answers {
  std::vector<std::string> got;
  static void take(void* context, const char* json, const char* error) {
    static_cast<Answers*>(context)->got.push_back(json != nullptr ? std::string(json) : "error: " + std::string(error));
  }
};

// A JSON string whose text is exactly `bytes` long.
std::string json_of_size(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::get().reset();
    Timers::get().reset();
    ASSERT_TRUE(qm_app_init());
    const qm_window_events events{};
    window_ = qm_window_create("desktop", 1000, 800, 800, 600, &events);
    const qm_webview_options options{kPage, {0, 0, 10, 10}, false, nullptr, nullptr, nullptr};
    const qm_webview_hooks hooks{};
    preview_ = qm_webview_create(window_, &options, &hooks, nullptr, nullptr);
    ASSERT_TRUE(qm_place_frame(preview_, qm_placement{100, 50, 400, 300, 800, 600, 0.5, 0, 0}));
  }
  void TearDown() override {
    Platform::get().reset();
    Timers::get().reset();
  }

  void frame_dom(const char* input) {
    qm_stage_frame_dom(preview_, "return document.title;", kPage, "probe", input, &answers_, Answers::take);
  }
  void selection(const char* operation, const char* expected = kPage) {
    qm_preview_selection_js(preview_, "return null;", expected, kLease, operation, "", "null", &answers_,
                            Answers::take);
  }
  PageScripts& scripts() { return PageScripts::get(); }

  qm_window window_ = 0;
  qm_webview preview_ = 0;
  Answers answers_;
};

TEST_F(PageScript, TheFrameRunnerAnswersOnceWithJsonWithinItsCapOrOneSentence) {
  // Bad input is answered before the call returns and runs nothing.
  for (const char* bad : {"", "{", "nul", "[1,]"}) {
    answers_.got.clear();
    frame_dom(bad);
    EXPECT_EQ(answers_.got, std::vector<std::string>{"error: " QM_FRAME_INVALID_ARGUMENTS}) << bad;
  }
  EXPECT_TRUE(scripts().runs.empty());

  struct Case {
    Outcome outcome;
    std::optional<std::string> json;
    std::string answer;
  };
  const std::string at_cap = json_of_size(QM_STAGE_RESULT_LIMIT);
  const std::vector<Case> cases{
      {Outcome::value, std::nullopt, "null"},  // undefined
      {Outcome::value, "{\"a\":[1,2]}", "{\"a\":[1,2]}"},
      {Outcome::value, at_cap, at_cap},
      {Outcome::value, json_of_size(QM_STAGE_RESULT_LIMIT + 1), "error: " QM_FRAME_TOO_LARGE},
      {Outcome::unwritable, std::nullopt, "error: " QM_FRAME_TOO_LARGE},
      {Outcome::failed, std::nullopt, "error: " QM_FRAME_UNREADABLE},
  };
  for (const Case& c : cases) {
    answers_.got.clear();
    scripts().runs.clear();
    frame_dom("7");  // a bare value is input enough
    ASSERT_EQ(scripts().runs.size(), 1u);
    const auto& run = scripts().runs[0];
    EXPECT_EQ(run.script.world, QM_STAGE_WORLD);
    // The values travel as arguments, never inside the script's text.
    EXPECT_EQ(run.script.arguments, (std::vector<std::pair<std::string, std::string>>{
                                        {"expected", kPage}, {"operation", "probe"}, {"input", "7"}}));
    EXPECT_EQ(run.script.body.find(kPage), std::string::npos);
    scripts().complete(0, c.outcome, c.json ? c.json->c_str() : nullptr);
    scripts().complete(0, Outcome::value, "\"late\"");  // a second completion is dropped
    EXPECT_EQ(answers_.got, std::vector<std::string>{c.answer}) << c.answer.substr(0, 40);
  }
}

TEST_F(PageScript, TheCoreReadsTheFrameRunnersAnswer) {
  std::vector<std::string> got;
  const auto run = [&](const json::Value& input) {
    return inspection::frame_dom(preview_, kPage, "return 1;", "probe", input, [&](Result<json::Value> r) {
      got.push_back(r ? json::write(*r) : "error: " + r.error());
    });
  };
  ASSERT_TRUE(run(json::Object{{"x", 1}}));
  Platform::get().run_posted();
  ASSERT_EQ(scripts().runs.size(), 1u);
  EXPECT_EQ(scripts().runs[0].script.arguments[2].second, "{\"x\":1}");
  scripts().complete(0, Outcome::value, "[1,");  // text the page gave that is not JSON
  ASSERT_TRUE(run(nullptr));
  Platform::get().run_posted();
  scripts().complete(1, Outcome::value, "{\"top\":3}");
  EXPECT_EQ(got, (std::vector<std::string>{"error: " + std::string(inspection::kInvalidGeometry), "{\"top\":3}"}));
  // A NUL in a text is refused at once, and nothing is answered.
  EXPECT_FALSE(inspection::frame_dom(preview_, std::string_view("a\0b", 3), "x", "probe", nullptr,
                                     [&](Result<json::Value>) { got.push_back("answered"); }));
  Platform::get().run_posted();
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(PageScript, TheFenceHidesOnANavigationResumesOnAFailedOneAndReleasesOnce) {
  int resumed = 0;
  int released = 0;
  struct Counts {
    int* resumed;
    int* released;
  } counts{&resumed, &released};
  const auto resume = [](void* c) { ++*static_cast<Counts*>(c)->resumed; };
  const auto release = [](void* c) { ++*static_cast<Counts*>(c)->released; };

  EXPECT_FALSE(qm_stage_navigation_arm(preview_, "", kPage, &counts, resume, release));
  EXPECT_FALSE(qm_stage_navigation_arm(preview_, "lease-1", kPage, nullptr, resume, release));
  EXPECT_FALSE(qm_stage_navigation_matches(preview_, "lease-1", kPage));
  ASSERT_TRUE(qm_stage_navigation_arm(preview_, "lease-1", kPage, &counts, resume, release));
  // A second arming, for any lease, is refused and leaves the first intact.
  EXPECT_FALSE(qm_stage_navigation_arm(preview_, "lease-2", kPage, &counts, resume, release));
  EXPECT_FALSE(qm_stage_navigation_arm(preview_, "lease-1", kPage, &counts, resume, release));
  EXPECT_TRUE(qm_stage_navigation_matches(preview_, "lease-1", kPage));
  EXPECT_FALSE(qm_stage_navigation_matches(preview_, "lease-2", kPage));
  EXPECT_TRUE(qm_stage_navigation_can_reveal(preview_));

  // A navigation hides the frame; the frame may not be revealed while it is pending.
  scripts().start_navigation(preview_, "http://127.0.0.1:4321/other");
  EXPECT_FALSE(Frames::get().frame(preview_)->visible);
  EXPECT_FALSE(qm_stage_navigation_can_reveal(preview_));
  EXPECT_FALSE(qm_place_stage_frame(preview_, qm_placement{100, 50, 400, 300, 800, 600, 0.5, 0, 0}) &&
               Frames::get().frame(preview_)->visible);
  // It fails while the leased page is still shown: the lease holder resumes, once.
  scripts().fail_navigation(preview_, kPage);
  scripts().fail_navigation(preview_, kPage);
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(qm_stage_navigation_can_reveal(preview_));
  EXPECT_TRUE(qm_stage_navigation_matches(preview_, "lease-1", kPage));
  // One that commits does not resume.
  scripts().start_navigation(preview_, "http://127.0.0.1:4321/next");
  scripts().commit_navigation(preview_);
  EXPECT_EQ(resumed, 1);
  EXPECT_FALSE(qm_stage_navigation_matches(preview_, "lease-1", kPage));  // another page is shown

  // Another lease's disarm changes nothing; disarming twice releases once.
  qm_stage_navigation_disarm(preview_, "lease-2");
  EXPECT_EQ(released, 0);
  qm_stage_navigation_disarm(preview_, "lease-1");
  qm_stage_navigation_disarm(preview_, "lease-1");
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(qm_stage_navigation_can_reveal(preview_));

  // A webview that goes while armed gives the context back once.
  ASSERT_TRUE(qm_stage_navigation_arm(preview_, "lease-3", kPage, &counts, resume, release));
  qm_webview_destroy(preview_);
  EXPECT_EQ(released, 2);
  Platform::get().reset();
  EXPECT_EQ(released, 2);
}

TEST_F(PageScript, TheCoreFenceOwnsItsResumeClosureUntilReleased) {
  auto alive = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = alive;
  ASSERT_TRUE(StageNavigation::arm(preview_, "lease-1", kPage, [alive] { ++*alive; }));
  EXPECT_FALSE(StageNavigation::arm(preview_, "lease-2", kPage, [alive] { ++*alive; }));
  alive.reset();
  scripts().start_navigation(preview_, "http://127.0.0.1:4321/x");
  scripts().fail_navigation(preview_, kPage);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(*watch.lock(), 1);
  StageNavigation::disarm(preview_, "lease-1");
  EXPECT_TRUE(watch.expired());
}

TEST_F(PageScript, TheSelectionRunnerChecksThePageCapsItsResultAndTimesOut) {
  // Before the run: another page, a hidden frame, a webview without a clip.
  selection("arm", "http://127.0.0.1:4321/elsewhere");
  qm_hide_frame(preview_);
  selection("verify");
  EXPECT_EQ(answers_.got, (std::vector<std::string>{"error: " QM_SELECTION_CHANGED_BEFORE,
                                                    "error: " QM_SELECTION_CHANGED_BEFORE}));
  EXPECT_TRUE(scripts().runs.empty());
  // A cancel goes anyway, in the selection world, every value an argument.
  selection("cancel", "http://127.0.0.1:4321/elsewhere");
  ASSERT_EQ(scripts().runs.size(), 1u);
  EXPECT_EQ(scripts().runs[0].script.world, QM_SELECTION_WORLD);
  EXPECT_EQ(scripts().runs[0].script.arguments.size(), 5u);
  scripts().complete(0, Outcome::value, nullptr);
  EXPECT_EQ(answers_.got.back(), "null");

  ASSERT_TRUE(qm_place_frame(preview_, qm_placement{100, 50, 400, 300, 800, 600, 0.5, 0, 0}));
  answers_.got.clear();
  scripts().runs.clear();
  selection("verify");
  selection("verify");
  selection("verify");
  selection("verify");
  scripts().complete(0, Outcome::value, json_of_size(QM_SELECTION_RESULT_LIMIT).c_str());
  scripts().complete(1, Outcome::value, json_of_size(QM_SELECTION_RESULT_LIMIT + 1).c_str());
  scripts().complete(2, Outcome::failed);
  Platform::get().webview(preview_)->url = "http://127.0.0.1:4321/moved";
  scripts().complete(3, Outcome::value, "true");  // the page moved on meanwhile
  EXPECT_EQ(answers_.got, (std::vector<std::string>{json_of_size(QM_SELECTION_RESULT_LIMIT),
                                                    "error: " QM_SELECTION_TOO_LARGE,
                                                    "error: " QM_SELECTION_CHANGED_DURING,
                                                    "error: " QM_SELECTION_CHANGED_DURING}));
  // The answered calls' timers do nothing when they fire.
  Timers::get().advance(std::chrono::seconds(40));
  EXPECT_EQ(answers_.got.size(), 4u);

  // Unanswered: 4 s for an operation, 32 s for a wait; a late completion is dropped.
  Platform::get().webview(preview_)->url = kPage;
  answers_.got.clear();
  scripts().runs.clear();
  selection("recognize");
  selection("wait");
  Timers::get().advance(std::chrono::milliseconds(3999));
  EXPECT_TRUE(answers_.got.empty());
  Timers::get().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(answers_.got, std::vector<std::string>{"error: " QM_SELECTION_TIMED_OUT});
  Timers::get().advance(std::chrono::milliseconds(27999));
  EXPECT_EQ(answers_.got.size(), 1u);
  Timers::get().advance(std::chrono::milliseconds(1));
  scripts().complete(1, Outcome::value, "null");
  EXPECT_EQ(answers_.got, (std::vector<std::string>{"error: " QM_SELECTION_TIMED_OUT, "error: " QM_SELECTION_TIMED_OUT}));
}

TEST_F(PageScript, ReceiveWordsEveryRunnerFailureAsOneSentence) {
  std::vector<std::string> got;
  const auto call = [&](const char* text, const char* error) {
    selection::receive(new selection::Continuation([&](Result<json::Value> r) {
                         got.push_back(r ? json::write(*r) : "error: " + r.error());
                       }),
                       text, error);
  };
  call("null", nullptr);
  call("{\"a\":1}", nullptr);
  call("{\"a\":", nullptr);
  call(nullptr, QM_SELECTION_TOO_LARGE);
  EXPECT_EQ(got, (std::vector<std::string>{"null", "{\"a\":1}", "error: " + std::string(selection::kInvalidData),
                                           "error: " + std::string(selection::kNoLongerAvailable)}));
}

TEST_F(PageScript, TheSessionsIssuePathRefusesBeforeTheScriptRuns) {
  std::vector<std::string> got;
  const auto done = [&](Result<json::Value> r) { got.push_back(r ? json::write(*r) : "error: " + r.error()); };
  const selection::Operation operation{"return null;", kPage, kLease, "draft-apply", std::string(32, 'a'), "{}"};
  int asked = 0;
  bool holds = false;
  const auto guard = [&] {
    ++asked;
    return holds;
  };
  const std::string not_inspected = "error: " + std::string(selection::kNotInspected);
  const std::string unreachable = "error: " + std::string(selection::kUnreachable);

  // A text holding a NUL is refused at once, nothing posted; so is every text of the call.
  for (std::string selection::Operation::*text :
       {&selection::Operation::script, &selection::Operation::expected, &selection::Operation::lease,
        &selection::Operation::operation, &selection::Operation::revision, &selection::Operation::input}) {
    auto with_nul = operation;
    (with_nul.*text).push_back('\0');
    got.clear();
    selection::issue(preview_, with_nul, done);
    selection::guarded_issue(preview_, with_nul, guard, done);
    EXPECT_EQ(got, (std::vector<std::string>{not_inspected, not_inspected}));
    EXPECT_EQ(Platform::get().queued(), 0u);
  }

  // The main thread cannot be reached: the caller hears so at once.
  got.clear();
  Platform::get().refuse_posts = true;
  selection::issue(preview_, operation, done);
  selection::guarded_issue(preview_, operation, guard, done);
  Platform::get().refuse_posts = false;
  EXPECT_EQ(got, (std::vector<std::string>{unreachable, unreachable}));

  // The guard is asked on the main thread, just before the script would run: a guard that no
  // longer holds is refused there and the page never sees the call.
  got.clear();
  selection::guarded_issue(preview_, operation, guard, done);
  EXPECT_EQ(asked, 0);
  Platform::get().run_posted();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(got, std::vector<std::string>{"error: " + std::string(selection::kChangedBeforeEditing)});
  EXPECT_TRUE(scripts().runs.empty());

  // One that holds, or none at all, lets the script run with every text as an argument.
  holds = true;
  selection::guarded_issue(preview_, operation, guard, done);
  selection::issue(preview_, operation, done);
  Platform::get().run_posted();
  ASSERT_EQ(scripts().runs.size(), 2u);
  EXPECT_EQ(scripts().runs[0].script.world, QM_SELECTION_WORLD);
  EXPECT_EQ(scripts().runs[0].argument("operation"), "draft-apply");
  EXPECT_EQ(scripts().runs[0].argument("revision"), std::string(32, 'a'));
  EXPECT_EQ(scripts().runs[0].argument("input"), "{}");
  scripts().complete(0, Outcome::value, "true");
  scripts().complete(1, Outcome::value, "{");
  EXPECT_EQ(got, (std::vector<std::string>{"error: " + std::string(selection::kChangedBeforeEditing), "true",
                                           "error: " + std::string(selection::kInvalidData)}));
}

TEST_F(PageScript, TheHighlightIsRefusedOutsideTheClipAndReplacesEarlierBorders) {
  EXPECT_TRUE(qm_preview_selection_highlight(preview_, kPage, "a", 10, 20, 100, 40));
  const auto* frame = Frames::get().frame(preview_);
  ASSERT_EQ(frame->borders.size(), 1u);
  // Page (10, 20) 100x40 at zoom 0.5 in a 400x300 clip showing the page from its top-left corner;
  // the double's clip space has y upwards.
  EXPECT_EQ(frame->borders[0].rect.x, 5);
  EXPECT_EQ(frame->borders[0].rect.y, 270);
  EXPECT_EQ(frame->borders[0].rect.width, 50);
  EXPECT_EQ(frame->borders[0].rect.height, 20);
  EXPECT_TRUE(qm_preview_selection_highlight(preview_, kPage, "b", 790, 590, 50, 50));  // partly visible
  ASSERT_EQ(frame->borders.size(), 1u);
  EXPECT_EQ(frame->borders[0].ticket, "b");
  for (const auto& [x, y, w, h] : std::vector<std::array<double, 4>>{
           {800, 0, 10, 10}, {-10, 0, 10, 10}, {0, 600, 10, 10}, {10, 10, 0, 10}}) {
    EXPECT_FALSE(qm_preview_selection_highlight(preview_, kPage, "c", x, y, w, h)) << x << "," << y;
  }
  EXPECT_FALSE(qm_preview_selection_highlight(preview_, "http://127.0.0.1:4321/other", "c", 0, 0, 10, 10));
  qm_hide_frame(preview_);
  EXPECT_FALSE(qm_preview_selection_highlight(preview_, kPage, "c", 0, 0, 10, 10));
  ASSERT_EQ(frame->borders.size(), 1u);
  EXPECT_EQ(frame->borders[0].ticket, "b");
  // Clearing by ticket removes only that session's border.
  qm_preview_selection_clear(preview_, "a");
  EXPECT_EQ(frame->borders.size(), 1u);
  qm_preview_selection_clear(preview_, nullptr);
  EXPECT_TRUE(frame->borders.empty());
}

}  // namespace
}  // namespace qm::frame
