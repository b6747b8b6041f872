/*
 * Tests the preview selection session of a live frame through its host-calls: arm, wait, current,
 * verify, recognize and cancel, plus the class-draft operations apply, verify, clear and
 * reconcile. The fixture opens a live frame on the platform double and sends each host-call
 * through the surface. The page-script double records every script run and lets the test answer it
 * later, after which the main thread's posted work is run. All replies go into one vector as JSON
 * text or "! sentence", so order and content are checked as strings. A settable clock in the
 * selection store lets grant expiry be stepped exactly, and the DraftOperation tests check payload
 * parsing and receipts with no frame at all.
 */
#include "frame/selection/session.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "double/frame.h"
#include "double/page_scripts.h"
#include "frame/selection/drafts.h"
#include "frame/selection/issue.h"
#include "frame/surface.h"
#include "live_fixture.h"

namespace qm::frame {
namespace {

using platform_double::PageScripts;
using Clock = std::chrono::steady_clock;

// The lease every default call uses: 32 lowercase hexadecimal digits. The tests show leases are
// compared byte for byte, so the same digits in upper case name another session.
constexpr std::string_view kLease = "0123456789abcdef0123456789abcdef";
// The page the live frame opens. Arm sends it to the page as "expected", and verify and recognize
// return it as the url.
constexpr std::string_view kHome = "http://127.0.0.1:4321/";
// The page's arm reply. Its documentId becomes the "revision" argument of the later wait and
// draft-* runs.
constexpr const char* kArmed = R"({"documentId":"00112233445566778899aabbccddeeff"})";
// A valid pick for the same document. Its bounds, page (10, 20) at 120x32, are what the border
// test checks. Its annotation is kept only while the frame is marked prepared.
constexpr const char* kPick = R"j({"documentId":"00112233445566778899aabbccddeeff","observation":{
    "selector":"#buy","bounds":{"x":10,"y":20,"width":120,"height":32},
    "element":{"tagName":"button","id":"buy","classes":"btn","width":120,"height":32,"accessibility":null},
    "annotation":{"file":"/site/src/components/Buy.astro","location":"12:5","tagName":"button","classes":"btn"}}})j";
// A recognition the host accepts; it is returned unchanged as "observation", next to the url.
constexpr const char* kRecognition =
    R"({"viewport":{"width":1000,"height":800},"hydration":{"status":"ready","directive":"load"},"marker":null})";

// The same annotation the pick carries, reused in apply payloads and reconcile locators so they
// match the picked element.
constexpr const char* kAnnotation =
    R"({"file":"/site/src/components/Buy.astro","location":"12:5","tagName":"button","classes":"btn"})";

// Builds an object-form apply payload whose css is `css` repeated 'a' characters, so tests can sit
// exactly at draft::kCssLimit or one byte over. The id goes in verbatim, so malformed ids can be
// tested.
std::string apply_payload(std::string_view id, std::size_t css) {
  return R"({"draftId":")" + std::string(id) + R"(","annotation":)" + kAnnotation +
         R"(,"classValue":"btn big","css":")" + std::string(css, 'a') + R"("})";
}

// Fixture with one admitted runtime and one live frame on kHome. Every selection test starts from
// no session, no grant and no stage lease.
class SelectionSessionTest : public testing_support::LiveFrameTest {
 protected:
  // Order matters: the runtime must be admitted before the live frame is opened on it, and the
  // frame must exist before it can be marked prepared.
  void SetUp() override {
    LiveFrameTest::SetUp();
    // Stops if the base fixture failed, so no admission is attempted on a broken platform.
    if (HasFatalFailure()) return;
    runtime_ = admit();
    view_ = open_live(runtime_, kHome);
    ASSERT_TRUE(view_);
    // Marks the frame as built with the prepared configuration, so pick annotations are trusted.
    // One test sets this back to false.
    surface_->live().with([](std::optional<Live>& l) { l->prepared = true; });
    // The selection store reads the fixture's now_ instead of the real clock, so grant expiry can
    // be stepped in exact seconds.
    surface_->selections().set_clock([this] { return now_; });
  }

  // One host-call, with the main thread's work run; its answer is appended to `replies` as JSON
  // text or "! sentence".
  void call(std::string_view operation, const std::string& root = "/site", const std::string& lease = std::string(kLease)) {
    ask(operation, root, lease);
    platform().run_posted();
  }
  void draft(std::string_view operation, const char* payload, const std::string& lease = std::string(kLease)) {
    ask_draft(operation, payload, lease);
    platform().run_posted();
  }
  // The same host-calls, their main-thread work left posted.
  void ask(std::string_view operation, const std::string& root = "/site", const std::string& lease = std::string(kLease)) {
    // Root and lease are passed through as given, so malformed values reach the surface's own
    // validation.
    surface_->preview_selection(operation, root, lease, record());
  }
  void ask_draft(std::string_view operation, const char* payload, const std::string& lease = std::string(kLease)) {
    // The payload is dereferenced after parsing, so it must be valid JSON. Unparsable payloads are
    // covered only by the DraftOperation tests.
    surface_->preview_draft(operation, "/site", lease, *json::read(payload), record());
  }
  ValueCallback record() {
    // A failed Result is recorded with its error sentence behind "! ", matching the selection::kX
    // and draft::kX constants the tests compare against.
    return [this](Result<json::Value> r) { replies.push_back(r ? json::write(*r) : "! " + r.error()); };
  }
  std::optional<selection::ReconcileGrant> grant() {
    // Copies the stored grant out under the lock, so the caller's copy does not change when the
    // store does.
    return *surface_->selections().grant().with([](auto& g) { return g; });
  }
  // Gives an empty string when nothing has replied, so the comparisons fail without indexing an
  // empty vector.
  std::string last() const { return replies.empty() ? std::string() : replies.back(); }
  std::size_t runs() const { return PageScripts::get().runs.size(); }
  const platform_double::PageRun& run(std::size_t i) const { return PageScripts::get().runs.at(i); }
  // The page answers the latest run.
  void answer(const char* json) {
    // Always answers the newest run. Tests that answer an older, still pending run call
    // PageScripts with that run's index instead.
    PageScripts::get().answer(runs() - 1, json);
    platform().run_posted();
  }
  // Runs the full sequence: arm, the page's arm reply, wait, and the page's pick. It ends with a
  // highlighted pick, one border, and the pick reply as last().
  void pick(const std::string& lease = std::string(kLease)) {
    call("arm", "/site", lease);
    answer(kArmed);
    call("wait", "/site", lease);
    answer(kPick);
  }
  std::size_t borders() const {
    // Counts borders on the double's record of this frame, or 0 once that record is gone.
    auto* r = platform_double::Frames::get().frame(view_->id());
    return r ? r->borders.size() : 0;
  }

  Runtime runtime_;
  std::shared_ptr<shell::Webview> view_;
  std::vector<std::string> replies;
  // Starts one hour past the clock's epoch, so tests can step time back as well as forward without
  // going below the epoch.
  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
};

// Each malformed request is refused before any script runs, which the final runs() check confirms.
// A root of 4096 bytes is still well formed but does not match "/site", so it gets kOpenPreview,
// while 4097 bytes is invalid. Leases of 31 or 33 digits, or with a non-hexadecimal character, are
// invalid. Operation names are case-sensitive.
TEST_F(SelectionSessionTest, MalformedRequestsAndUnknownOperations) {
  struct Case {
    std::string operation;
    std::string root;
    std::string lease;
    std::string_view reply;
  };
  const std::string ok(kLease);
  const std::vector<Case> cases = {
      {"arm", "", ok, selection::kRequestInvalid},
      {"arm", "site", ok, selection::kRequestInvalid},
      {"arm", std::string("/si\0te", 6), ok, selection::kRequestInvalid},
      {"arm", "/" + std::string(4096, 'a'), ok, selection::kRequestInvalid},
      {"arm", "/" + std::string(4095, 'a'), ok, selection::kOpenPreview},  // 4096 bytes: a valid request
      {"arm", "/site/", ok, selection::kOpenPreview},                      // the root is compared byte for byte
      {"arm", "/site", ok.substr(1), selection::kRequestInvalid},
      {"arm", "/site", ok + "0", selection::kRequestInvalid},
      {"arm", "/site", ok.substr(1) + "g", selection::kRequestInvalid},
      {"Arm", "/site", ok, selection::kOperationUnavailable},
      {"forget", "/site", ok, selection::kOperationUnavailable},
  };
  // Replies are cleared for each case, so each case must produce exactly one reply, synchronously
  // within call().
  for (const auto& c : cases) {
    replies.clear();
    call(c.operation, c.root, c.lease);
    EXPECT_EQ(replies, std::vector<std::string>{"! " + std::string(c.reply)}) << c.operation << " " << c.root.size();
  }
  EXPECT_EQ(runs(), 0u);
}

TEST_F(SelectionSessionTest, ArmWaitHighlightVerifyRecognizeAndCancel) {
  // With no session, wait answers null at once and starts no page run.
  call("wait");
  EXPECT_EQ(last(), "null");  // no session
  call("arm");
  ASSERT_EQ(runs(), 1u);
  EXPECT_EQ(run(0).argument("operation"), "arm");
  EXPECT_EQ(run(0).argument("expected"), kHome);
  // Arm has no document yet, so its revision argument is empty.
  EXPECT_EQ(run(0).argument("revision"), "");
  call("wait");
  EXPECT_EQ(last(), "null");  // not armed yet
  answer(kArmed);
  EXPECT_EQ(last(), "true");
  call("current");
  EXPECT_EQ(last(), "false");

  // Wait starts a page run that carries the armed document id as its revision.
  call("wait");
  ASSERT_EQ(runs(), 2u);
  EXPECT_EQ(run(1).argument("operation"), "wait");
  EXPECT_EQ(run(1).argument("revision"), "00112233445566778899aabbccddeeff");
  // A second wait while one is pending answers null at once instead of starting another run.
  call("wait");
  EXPECT_EQ(last(), "null");  // one wait at a time
  answer(kPick);
  // Six replies: wait null, wait null, arm true, current false, the second wait's null, then the
  // pick itself.
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_NE(last().find("\"selector\":\"#buy\""), std::string::npos) << last();
  EXPECT_EQ(borders(), 1u);
  call("current");
  EXPECT_EQ(last(), "true");
  // The same digits in upper case are another lease, so current is false.
  call("current", "/site", "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(last(), "false");  // letter case names another session

  // Verify replies with the url when the page confirms, null when it denies, and with
  // kNoLongerAvailable when the run fails. The recognize that follows still works, so the session
  // survives a failed verify.
  call("verify");
  EXPECT_EQ(run(runs() - 1).argument("operation"), "verify");
  answer("true");
  EXPECT_EQ(last(), "\"http://127.0.0.1:4321/\"");
  call("verify");
  answer("false");
  EXPECT_EQ(last(), "null");
  call("verify");
  PageScripts::get().answer(runs() - 1, nullptr);  // the run failed: its sentence passes while the session holds
  platform().run_posted();
  EXPECT_EQ(last(), "! " + std::string(selection::kNoLongerAvailable));

  call("recognize");
  answer(kRecognition);
  EXPECT_EQ(last(),
            R"({"observation":{"viewport":{"width":1000,"height":800},"hydration":{"status":"ready","directive":"load"},)"
            R"("marker":null},"url":"http://127.0.0.1:4321/"})");
  // Each of these recognitions is refused with null: zero width, height 16385, unknown hydration
  // status or directive values (case included), out-of-range array-form entries, and extra keys at
  // either level.
  for (const char* bad :
       {R"({"viewport":{"width":0,"height":800},"hydration":{"status":"ready","directive":"load"}})",
        R"({"viewport":{"width":1,"height":16385},"hydration":{"status":"ready","directive":"load"}})",
        R"({"viewport":{"width":1,"height":1},"hydration":{"status":"done","directive":"load"}})",
        R"({"viewport":{"width":1,"height":1},"hydration":{"status":"ready","directive":"client:load"}})",
        R"({"viewport":{"width":1,"height":1},"hydration":{"status":"ready","directive":"Load"}})",
        R"([[1,1],["ready","load"],["a-b",0,1]])", R"([[1,1],["ready","load"],["",0,1]])",
        R"([[1,1],["ready","load"],["ab",1,1]])", R"([[1,1],["ready","load"],["ab",0,8193]])",
        R"({"viewport":{"width":1,"height":1},"hydration":{"status":"ready","directive":"load"},"extra":1})",
        R"({"viewport":{"width":1,"height":1,"depth":1},"hydration":{"status":"ready","directive":"load"}})"}) {
    call("recognize");
    answer(bad);
    EXPECT_EQ(last(), "null") << bad;
  }
  // The array form is accepted and echoed unchanged, including its last entry at 8192, one below
  // the 8193 that was refused above.
  call("recognize");
  answer(R"([[1,1],["pending","only"],["ab+/=",0,8192]])");
  EXPECT_EQ(last(), R"({"observation":[[1,1],["pending","only"],["ab+/=",0,8192]],"url":"http://127.0.0.1:4321/"})");

  // Cancel replies null, posts a page "cancel" run so the page drops its document, and removes the
  // border. Afterwards verify and recognize reply null without running.
  const auto before = runs();
  call("cancel");
  EXPECT_EQ(last(), "null");
  ASSERT_EQ(runs(), before + 1);
  EXPECT_EQ(run(before).argument("operation"), "cancel");  // the page drops its document
  EXPECT_EQ(borders(), 0u);
  call("current");
  EXPECT_EQ(last(), "false");
  call("verify");
  call("recognize");
  EXPECT_EQ(replies[replies.size() - 2], "null");
  EXPECT_EQ(last(), "null");
}

// Checks that every arm and pick reply from the page is validated, and that an invalid one ends
// the session.
TEST_F(SelectionSessionTest, ThePagesArmAndPickRepliesAreCheckedAndAFailedOneEndsTheSession) {
  // The page's arm reply: a document id of 32 hexadecimal digits in either case arms the session;
  // anything else ends it with its sentence, and a wait then finds nothing to wait for.
  struct Case {
    const char* answer;  // nullptr: the run failed
    std::string reply;
  };
  const std::vector<Case> arms = {
      {kArmed, "true"},
      {R"({"documentId":"00112233445566778899AABBCCDDEEFF"})", "true"},
      {R"({"documentId":"00112233445566778899aabbccddeef"})", "! " + std::string(selection::kArmInvalid)},
      {R"({"documentId":"00112233445566778899aabbccddeeg0"})", "! " + std::string(selection::kArmInvalid)},
      {R"({"document":"00112233445566778899aabbccddeeff"})", "! " + std::string(selection::kArmUnreadable)},
      {"{", "! " + std::string(selection::kInvalidData)},
      {nullptr, "! " + std::string(selection::kNoLongerAvailable)},
  };
  // For each arm outcome, a following wait starts a run only if the session armed. That run's
  // revision is the page's id exactly as sent, in either letter case.
  for (const auto& c : arms) {
    replies.clear();
    call("arm");
    PageScripts::get().answer(runs() - 1, c.answer);
    platform().run_posted();
    EXPECT_EQ(last(), c.reply) << (c.answer ? c.answer : "failed");
    const auto before = runs();
    call("wait");
    if (c.reply == "true") {
      ASSERT_EQ(runs(), before + 1);
      EXPECT_EQ(run(before).argument("revision"), json::read(c.answer)->as_object().at("documentId").as_string());
      // Cancelled so the next case starts from no session.
      call("cancel");
    } else {
      EXPECT_EQ(last(), "null") << (c.answer ? c.answer : "failed");
      EXPECT_EQ(runs(), before);
    }
  }

  // The page's pick: null, a failed run, a reply of another shape or of another document (its id
  // compared byte for byte, so letter case counts) each end the session: the page drops its
  // document and the pair is no longer current.
  std::string other_case = kPick;
  // The same pick under the upper-case id. The session holds the lower-case id, so this counts as
  // another document.
  other_case.replace(other_case.find("aabbccddeeff"), 12, "AABBCCDDEEFF");
  const std::vector<Case> picks = {
      {"null", "null"},
      {nullptr, "! " + std::string(selection::kNoLongerAvailable)},
      {R"({"documentId":"00112233445566778899aabbccddeeff"})", "! " + std::string(selection::kPickUnreadable)},
      {other_case.c_str(), "! " + std::string(selection::kPickChanged)},
  };
  // Every bad pick ends the session the same way: a page cancel run, no border, and current false.
  for (const auto& c : picks) {
    replies.clear();
    call("arm");
    answer(kArmed);
    call("wait");
    // PageScripts is used directly because c.answer may be nullptr, which marks the run as failed.
    PageScripts::get().answer(runs() - 1, c.answer);
    platform().run_posted();
    EXPECT_EQ(last(), c.reply) << (c.answer ? c.answer : "failed");
    EXPECT_EQ(run(runs() - 1).argument("operation"), "cancel");
    EXPECT_EQ(borders(), 0u);
    call("current");
    EXPECT_EQ(last(), "false");
  }

  // A valid pick draws the border with the lease as its ticket around the element's bounds:
  // page (10, 20) 120x32 in a frame showing the page at zoom 1 from its top-left corner, in the
  // double's clip space with y upwards.
  pick();
  // The border's ticket is the lease. Its x, width and height are the page's values at zoom 1,
  // while y is 748 rather than the page's 20 because the double's clip space has y pointing up.
  const auto* frame = platform_double::Frames::get().frame(view_->id());
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->borders.size(), 1u);
  EXPECT_EQ(frame->borders[0].ticket, kLease);
  EXPECT_EQ(frame->borders[0].rect.x, 10);
  EXPECT_EQ(frame->borders[0].rect.y, 748);
  EXPECT_EQ(frame->borders[0].rect.width, 120);
  EXPECT_EQ(frame->borders[0].rect.height, 32);
  EXPECT_NE(last().find("\"annotation\":"), std::string::npos) << last();
}

// With an unprepared frame the pick is still served and highlighted, but it has no annotation and
// no locator.
TEST_F(SelectionSessionTest, AFrameBuiltWithoutThePreparedConfigurationLosesThePicksAnnotation) {
  // Without the configuration that keeps the development toolbar out, the page's source
  // annotations are not trusted: the pick is highlighted without one, and saves no locator that a
  // draft could be reconciled with.
  surface_->live().with([](std::optional<Live>& l) { l->prepared = false; });
  pick();
  EXPECT_NE(last().find("\"selector\":\"#buy\""), std::string::npos) << last();
  EXPECT_EQ(last().find("annotation"), std::string::npos) << last();
  EXPECT_EQ(borders(), 1u);
  EXPECT_FALSE(*surface_->selections().active().with([](auto& a) { return a->locator.has_value(); }));
  // The apply itself still succeeds in the page, yet without a locator no reconcile grant is
  // stored.
  draft("apply", apply_payload("0123456789abcdef0123456789abcdef", 4).c_str());
  answer(R"({"instances":1})");
  EXPECT_EQ(last(), R"({"instances":1})");
  EXPECT_FALSE(grant());
}

TEST_F(SelectionSessionTest, ReplacedArmsLateWaitsAndStageLeases) {
  // A second arm replaces the first; the first arm's late answer is cancelled in the page.
  call("arm");
  // A second arm under another lease replaces the first session before either page run has
  // answered.
  call("arm", "/site", "ffffffffffffffffffffffffffffffff");
  ASSERT_EQ(runs(), 2u);
  // The first arm's late reply gets kReplaced, and the page is told to cancel the document it
  // armed.
  PageScripts::get().answer(0, kArmed);
  platform().run_posted();
  EXPECT_EQ(last(), "! " + std::string(selection::kReplaced));
  EXPECT_EQ(run(runs() - 1).argument("operation"), "cancel");

  // A pick that arrives after the session was cancelled draws no border.
  replies.clear();
  // Cancel is called while a wait is pending. The pick that arrives afterwards gets kMoved and
  // draws no border.
  call("arm");
  answer(kArmed);
  call("wait");
  const auto waiting = runs() - 1;
  call("cancel");
  PageScripts::get().answer(waiting, kPick);
  platform().run_posted();
  EXPECT_EQ(last(), "! " + std::string(selection::kMoved));
  EXPECT_EQ(borders(), 0u);

  // A started page load ends the session: current is false and wait null.
  pick();
  // A load that starts on the frame ends the highlighted session.
  platform().load(view_->id(), QM_LOAD_STARTED, std::string(kHome).c_str());
  platform().run_posted();
  call("current");
  EXPECT_EQ(last(), "false");

  // While the drawing stage holds a lease, nothing can be armed and a highlighted pick is not served.
  pick();
  // While a stage lease is held, verify and recognize answer null, and arm is refused as
  // kOpenPreview. The runs() check shows none of them reached the page.
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, false, std::nullopt}; });
  const auto before = runs();
  call("verify");
  EXPECT_EQ(last(), "null");
  call("recognize");
  EXPECT_EQ(last(), "null");
  call("arm");
  EXPECT_EQ(last(), "! " + std::string(selection::kOpenPreview));
  EXPECT_EQ(runs(), before);
}

TEST_F(SelectionSessionTest, TheGrantIsCurrentStrictlyBeforeItsExpiryOnTheSameFrame) {
  pick();
  // The build epoch of the primary runtime for this page is taken from admission, the same value a
  // grant from apply would carry.
  const auto epoch = *surface_->runtime_admission().with(
      [&](RuntimeAdmission& a) { return a.primary_build_epoch("/site", testing_support::page(kHome)); });
  ASSERT_TRUE(epoch);
  const auto document = *surface_->selections().active().with([](auto& a) { return *a->document; });
  // The grant is written directly with expiry now_ + kGrantLifetime and 2 instances, so each field
  // can be varied against it.
  selection::ReconcileGrant grant{"/site", std::string(kLease), view_->label(), document,
                                  {"#buy", "/site/src/components/Buy.astro", "button"},
                                  now_ + selection::kGrantLifetime, *epoch, 2};
  const auto store = [&] { surface_->selections().grant().with([&](auto& g) { g = grant; }); };
  const auto granted = [&] { return *surface_->selections().grant().with([](auto& g) { return g.has_value(); }); };
  store();
  EXPECT_TRUE(surface_->reconcile_is_current(grant));
  // After 44 s the grant is still current, and at 45 s, exactly the expiry, it is not. So
  // kGrantLifetime is 45 s and the comparison is strictly before the expiry.
  now_ += std::chrono::seconds(44);
  EXPECT_TRUE(surface_->reconcile_is_current(grant));
  now_ += std::chrono::seconds(1);  // exactly the expiry
  EXPECT_FALSE(surface_->reconcile_is_current(grant));
  // Steps back to one second before expiry, so the cases below fail only because of the field they
  // change.
  now_ -= std::chrono::seconds(1);

  // A grant that differs in instance count, frame label or build epoch from the stored one is not
  // current.
  auto other = grant;
  other.instances = 3;  // a later apply replaced it
  EXPECT_FALSE(surface_->reconcile_is_current(other));
  other = grant;
  other.webview_label = "preview-7";
  EXPECT_FALSE(surface_->reconcile_is_current(other));
  other = grant;
  other.build_epoch += 1;
  EXPECT_FALSE(surface_->reconcile_is_current(other));

  // A page load keeps the grant; a cancel of another lease keeps it; its own cancel drops it.
  platform().load(view_->id(), QM_LOAD_STARTED, std::string(kHome).c_str());
  platform().run_posted();
  EXPECT_TRUE(surface_->reconcile_is_current(grant));
  // Cancel drops the grant only for its own lease.
  call("cancel", "/site", "ffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(granted());
  call("cancel");
  EXPECT_FALSE(granted());

  // Any arm drops it; so does the stage's lease make it not current.
  store();
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, false, std::nullopt}; });
  EXPECT_FALSE(surface_->reconcile_is_current(grant));
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l.reset(); });
  EXPECT_TRUE(surface_->reconcile_is_current(grant));
  call("arm", "/site", "ffffffffffffffffffffffffffffffff");
  EXPECT_FALSE(granted());
}

// Draft payloads are parsed without a frame. Both object and array forms are accepted, and the
// array form is rebuilt into the object form the page receives. The draft id here is mixed case
// and still accepted.
TEST(DraftOperation, PayloadsAreReadStrictlyAndRebuiltForThePage) {
  const std::string id = "0123456789ABCDEF0123456789abcdef";
  struct Case {
    std::string name;
    std::string payload;
    std::string expect;  // the page's input as JSON, or "! sentence"
  };
  const auto refused = [](std::string_view text) { return "! " + std::string(text); };
  // The css size check wins over id validation: the "12" id with oversized css gets kTooLarge, not
  // kInvalid.
  const std::vector<Case> cases = {
      {"apply", apply_payload(id, draft::kCssLimit), ""},
      {"apply", apply_payload(id, draft::kCssLimit + 1), refused(draft::kTooLarge)},
      {"apply", apply_payload("12", draft::kCssLimit + 1), refused(draft::kTooLarge)},
      {"apply", apply_payload(id.substr(1) + "g", 4), refused(draft::kInvalid)},
      {"apply", R"({"draftId":")" + id + R"(","annotation":)" + kAnnotation + R"(,"classValue":"a","css":"","x":1})",
       refused(draft::kInvalid)},
      {"apply", R"({"draftId":")" + id + R"(","draftId":")" + id + R"("})", refused(draft::kInvalid)},
      {"apply", R"([")" + id + R"(",)" + kAnnotation + R"(,"btn","p{}"])",
       R"({"draftId":")" + id + R"(","annotation":)" + kAnnotation + R"(,"classValue":"btn","css":"p{}"})"},
      {"verify", R"({"draftId":")" + id + R"("})", R"({"draftId":")" + id + R"("})"},
      {"verify", R"([")" + id + R"("])", R"({"draftId":")" + id + R"("})"},
      {"verify", R"({"draftId":"abc"})", refused(draft::kInvalid)},
      {"clear", "null", "null"},
      {"clear", "{}", refused(draft::kInvalid)},
      {"reconcile", R"({"annotation":)" + std::string(kAnnotation) + R"(,"selector":"#buy"})", ""},
      {"reconcile", R"({"annotation":)" + std::string(kAnnotation) + R"(,"selector":"a[b]"})",
       refused(draft::kLocatorInvalid)},
      {"reconcile", R"({"selector":"#buy"})", refused(draft::kLocatorInvalid)},
      {"discard", "null", refused(draft::kInvalid)},
  };
  for (const auto& c : cases) {
    const auto payload = json::read(c.payload);
    // A payload may fail to parse only where kInvalid is expected, as in the repeated "draftId"
    // key. The JSON reader refuses that, so it never reaches parse.
    ASSERT_TRUE(payload || c.expect == refused(draft::kInvalid)) << c.payload.substr(0, 80);
    if (!payload) continue;  // a repeated key never reaches a value
    const auto op = draft::Operation::parse(c.name, *payload);
    const std::string got = op ? json::write(op->input) : "! " + op.error();
    // An empty expect checks acceptance only, for inputs too long to compare or whose rebuilt form
    // is not of interest here.
    if (c.expect.empty()) {
      EXPECT_TRUE(op) << c.name;
    } else {
      EXPECT_EQ(got, c.expect) << c.name << " " << c.payload.substr(0, 80);
    }
  }
}

// The page's answers are turned into receipts. Apply accepts whole instance counts from 1 to 128.
// Zero, 129, non-integers, extra keys, unknown statuses and null all ask for a reselect. Each
// known status maps to its own sentence.
TEST(DraftOperation, ReceiptsOfThePagesAnswers) {
  const auto receipt = [](draft::Kind kind, const char* text) {
    const auto r = draft::Operation::receipt(kind, *json::read(text));
    return r ? json::write(*r) : "! " + r.error();
  };
  const std::string reselect = "! " + std::string(draft::kReselect);
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"instances":3})"), R"({"instances":3})");
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"instances":128})"), R"({"instances":128})");
  for (const char* stale : {R"({"instances":0})", R"({"instances":129})", R"({"instances":3,"extra":1})",
                            R"({"instances":2.5})", R"({"status":"stale"})", "null"}) {
    EXPECT_EQ(receipt(draft::Kind::Apply, stale), reselect) << stale;
  }
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"status":"reserved-marker"})"), "! " + std::string(draft::kReservedMarker));
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"status":"too-many-instances"})"),
            "! " + std::string(draft::kTooManyInstances));
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"status":"mixed-instances"})"), "! " + std::string(draft::kMixedInstances));
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"status":"styles-unavailable"})"),
            "! " + std::string(draft::kStylesUnavailable));
  EXPECT_EQ(receipt(draft::Kind::Apply, R"({"status":"styles-unavailable","x":1})"), reselect);
  EXPECT_EQ(receipt(draft::Kind::Verify, "true"), "true");
  EXPECT_EQ(receipt(draft::Kind::Clear, "false"), reselect);
  EXPECT_EQ(receipt(draft::Kind::Reconcile, "true"), "true");
  // A reconcile whose element is not found (null) is a plain false, not a refusal.
  EXPECT_EQ(receipt(draft::Kind::Reconcile, "null"), "false");
}

TEST_F(SelectionSessionTest, ApplyGrantsVerifyRenewsAndReconcileFindsTheElementAfterAReload) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string expired = "! " + std::string(draft::kExpired);
  // Apply with nothing picked is refused as expired and never reaches the page.
  draft("apply", apply_payload(id, 4).c_str());
  EXPECT_EQ(last(), expired);  // nothing picked
  EXPECT_EQ(runs(), 0u);

  pick();
  const std::string array_form = R"([")" + id + R"(",)" + kAnnotation + R"(,"btn big","p{}"])";
  // The array-form apply is sent as "draft-apply", tagged with the armed document id as revision
  // and its class value rebuilt into the input.
  draft("apply", array_form.c_str());
  ASSERT_EQ(run(runs() - 1).argument("operation"), "draft-apply");
  EXPECT_EQ(run(runs() - 1).argument("revision"), "00112233445566778899aabbccddeeff");
  EXPECT_NE(run(runs() - 1).argument("input").find(R"("classValue":"btn big")"), std::string::npos);
  answer(R"({"instances":2})");
  EXPECT_EQ(last(), R"({"instances":2})");
  ASSERT_TRUE(grant());
  EXPECT_EQ(grant()->instances, 2u);
  // Grant expiry at apply time is now_ + 45 s; its instance count comes from the page's receipt.
  EXPECT_EQ(grant()->expiry, now_ + std::chrono::seconds(45));

  // A refused verify leaves the expiry; a confirmed one 44 s later renews it from then.
  now_ += std::chrono::seconds(44);
  draft("verify", R"({"draftId":"0123456789abcdef0123456789abcdef"})");
  answer("false");
  EXPECT_EQ(last(), "! " + std::string(draft::kReselect));
  EXPECT_EQ(grant()->expiry, now_ + std::chrono::seconds(1));
  draft("verify", R"({"draftId":"0123456789abcdef0123456789abcdef"})");
  answer("true");
  EXPECT_EQ(last(), "true");
  EXPECT_EQ(grant()->expiry, now_ + std::chrono::seconds(45));

  // The page reloads: the session ends, the grant stays, and reconcile asks the reloaded page.
  platform().load(view_->id(), QM_LOAD_STARTED, std::string(kHome).c_str());
  platform().run_posted();
  const std::string locator = R"({"annotation":)" + std::string(kAnnotation) + R"(,"selector":"#buy"})";
  const std::string elsewhere = R"({"annotation":)" + std::string(kAnnotation) + R"(,"selector":"#sell"})";
  auto before = runs();
  // A locator whose selector differs from the grant's is refused as expired without a run.
  draft("reconcile", elsewhere.c_str());
  EXPECT_EQ(last(), expired);
  EXPECT_EQ(runs(), before);
  draft("reconcile", locator.c_str());
  ASSERT_EQ(runs(), before + 1);
  EXPECT_EQ(run(before).argument("operation"), "draft-reconcile");
  // Reconcile sends the locator with the grant's instance count of 2 appended.
  EXPECT_EQ(run(before).argument("input"), R"({"annotation":)" + std::string(kAnnotation) +
                                               R"(,"selector":"#buy","instances":2})");
  answer("true");
  EXPECT_EQ(last(), "true");
  draft("reconcile", locator.c_str());
  answer("null");
  EXPECT_EQ(last(), "false");
  // 46 s after the last renewal, past its 45 s lifetime, reconcile is refused without a run.
  now_ += std::chrono::seconds(46);
  before = runs();
  draft("reconcile", locator.c_str());
  EXPECT_EQ(last(), expired);
  EXPECT_EQ(runs(), before);
}

TEST_F(SelectionSessionTest, ADraftWhoseSelectionEndedMeanwhileIsCancelledAndExpires) {
  pick();
  // Clear takes only null: it succeeds when the page confirms, while "{}" is refused before any
  // run.
  draft("clear", "null");
  answer("true");
  EXPECT_EQ(last(), "true");
  draft("clear", "{}");
  EXPECT_EQ(last(), "! " + std::string(draft::kInvalid));

  draft("apply", apply_payload("0123456789abcdef0123456789abcdef", 4).c_str());
  const auto applying = runs() - 1;
  // The stage lease appears while apply is still pending in the page. The page's later success
  // then gets kExpired, a cancel run, and no grant.
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, false, std::nullopt}; });
  PageScripts::get().answer(applying, R"({"instances":1})");
  platform().run_posted();
  EXPECT_EQ(last(), "! " + std::string(draft::kExpired));
  EXPECT_EQ(run(runs() - 1).argument("operation"), "cancel");
  EXPECT_FALSE(grant());
}

// A class draft, a recognition and a reconcile run their script only while the selection they
// started from still holds when the main thread gets to it; otherwise the page never sees it and
// the request is refused as a stale selection.
TEST_F(SelectionSessionTest, AGuardedRequestRunsItsScriptOnlyWhileItsSelectionStillHoldsOnTheMainThread) {
  // What changes between the request's checks on its worker thread and its script's turn on the
  // main thread.
  enum class Change { Nothing, StageLease, Admission, SelectionEnded, FrameGone, GrantExpired };
  // Indexed by the Change value, so its order must match the enum.
  static constexpr const char* kChanges[] = {"nothing", "a stage lease", "an admission change", "the selection's end",
                                             "the frame's end", "the grant's expiry"};
  struct Case {
    std::string request;  // "apply", "verify", "clear", "recognize" or "reconcile"
    Change change;
  };
  std::vector<Case> cases;
  // Every request is paired with the four changes that apply to all of them, 20 cases. FrameGone
  // and GrantExpired are added only where relevant, 23 cases in all.
  for (const char* request : {"apply", "verify", "clear", "recognize", "reconcile"}) {
    for (const Change change : {Change::Nothing, Change::StageLease, Change::Admission, Change::SelectionEnded}) {
      cases.push_back({request, change});
    }
  }
  cases.push_back({"recognize", Change::FrameGone});
  cases.push_back({"reconcile", Change::FrameGone});
  cases.push_back({"reconcile", Change::GrantExpired});

  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string apply = apply_payload(id, 4);
  const std::string verify = R"({"draftId":")" + id + R"("})";
  const std::string locator = R"({"annotation":)" + std::string(kAnnotation) + R"(,"selector":"#buy"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + " after " + kChanges[static_cast<int>(c.change)]);
    // A fresh pick on a live frame without a stage lease; for reconcile, a grant on the reloaded page.
    surface_->lease().with([](std::optional<inspection::Lease>& l) { l.reset(); });
    // A FrameGone case drops the live frame, so the next case reopens and re-prepares it before
    // picking.
    if (!*surface_->live().with([](std::optional<Live>& l) { return l.has_value(); })) {
      view_ = open_live(runtime_, kHome);
      ASSERT_TRUE(view_);
      surface_->live().with([](std::optional<Live>& l) { l->prepared = true; });
    }
    pick();
    // Reconcile needs a grant and a reloaded page: apply, then a started load that ends the
    // session but keeps the grant.
    if (c.request == "reconcile") {
      draft("apply", apply.c_str());
      answer(R"({"instances":2})");
      ASSERT_TRUE(grant());
      platform().load(view_->id(), QM_LOAD_STARTED, std::string(kHome).c_str());
      platform().run_posted();
    }
    replies.clear();
    const auto before = runs();
    if (c.request == "recognize") {
      // ask rather than call, so the request's main-thread work stays posted until after the
      // change.
      ask("recognize");
    } else if (c.request == "reconcile") {
      ask_draft("reconcile", locator.c_str());
    } else {
      ask_draft(c.request, c.request == "apply" ? apply.c_str() : c.request == "verify" ? verify.c_str() : "null");
    }
    // No reply yet means the request passed its checks on the worker thread and only the posted
    // part remains.
    ASSERT_EQ(replies, std::vector<std::string>{});  // the worker's own checks passed
    switch (c.change) {
      case Change::Nothing:
        break;
      case Change::StageLease:
        surface_->lease().with([](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, false, std::nullopt}; });
        break;
      case Change::Admission:
        // Another development server came and went: the same primary under a newer generation.
        surface_->runtime_admission().with([](RuntimeAdmission& a) {
          a.observe(testing_support::running("/site", "http://127.0.0.1:4322/"));
          a.observe(testing_support::running("/site", std::string(kHome)));
        });
        break;
      case Change::SelectionEnded:
        surface_->selections().clear_lease("/site", kLease);
        break;
      case Change::FrameGone:
        surface_->live().with([](std::optional<Live>& l) { l.reset(); });
        break;
      case Change::GrantExpired:
        // Advancing exactly the lifetime lands on the expiry, which the strict comparison already
        // treats as expired.
        now_ += selection::kGrantLifetime;
        break;
    }
    platform().run_posted();
    // The page operation each request would run: "recognize" as is, draft requests with a "draft-"
    // prefix.
    const std::string page_operation =
        c.request == "recognize" ? c.request : c.request == "reconcile" ? "draft-reconcile" : "draft-" + c.request;
    std::vector<std::string> ran;
    for (auto i = before; i < runs(); ++i) ran.push_back(run(i).argument("operation"));
    // With no change, the script runs and no reply exists until the page answers.
    if (c.change == Change::Nothing) {
      EXPECT_EQ(ran, std::vector<std::string>{page_operation});
      EXPECT_EQ(replies, std::vector<std::string>{});  // the page has yet to answer
      continue;
    }
    // After any change the script never ran. Recognize replies null and draft requests get
    // kExpired.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), page_operation), 0);
    EXPECT_EQ(replies, std::vector<std::string>{c.request == "recognize" ? "null" : "! " + std::string(draft::kExpired)});
  }
}

}  // namespace
}  // namespace qm::frame
