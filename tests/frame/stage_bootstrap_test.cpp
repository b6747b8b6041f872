// The Pencil bootstrap against the platform double: the plan's strict reader and rules, its
// registration on the lease for a draft page only, the capture every stage command makes from it,
// the attestation of the probe's inspect result, and the binding going stale with its document.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "double/page_scripts.h"
#include "frame/inspection/bootstrap.h"
#include "frame/inspection/commands.h"
#include "qm/stage_frame.h"
#include "qm/webview.h"
#include "stage_lease_fixture.h"

namespace qm::frame {
namespace {

using inspection::bootstrap::kNotVerified;
using inspection::bootstrap::kReopenPencil;
using inspection::bootstrap::Plan;
using platform_double::PageScripts;
using testing_support::parse_json;

constexpr std::string_view kLease = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr std::string_view kGroup = "stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kDraftPage = "http://127.0.0.1:5000/island/";
constexpr std::string_view kPrimaryPage = "http://127.0.0.1:4321/island/";

std::string plan_json(std::string_view id = kLease, std::string_view group = kGroup, std::string_view tag = "div") {
  return json::write(json::Object{{"id", id}, {"sessionId", "session-1"}, {"revision", "r1"}, {"groupId", group}, {"tag", tag}});
}

// Each case pairs a raw text with whether `Plan::read` followed by `is_valid` accepts it. The
// first cases test shape: the object form and a five-string array are read, while four or six
// strings, an extra key, a missing key, a numeric revision or a bare string are not. The rest are
// well-formed plans that break one rule each: case in the id or group, a short or underscored id,
// a wrong group prefix, a tag outside "div"/"main", a session id starting with "-", or an empty
// revision.
TEST(StageBootstrapPlan, ReadsFiveStringsStrictlyAndChecksEachRule) {
  const std::string upper = "0F0E0D0C-0B0A-4908-8706-050403020100";
  const std::pair<std::string, bool> cases[] = {
      {plan_json(), true},
      {R"(["0f0e0d0c-0b0a-4908-8706-050403020100","session-1","r1","stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d","main"])", true},
      {R"(["0f0e0d0c-0b0a-4908-8706-050403020100","session-1","r1","stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d"])", false},
      {R"(["0f0e0d0c-0b0a-4908-8706-050403020100","session-1","r1","stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d","div","x"])", false},
      {R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","sessionId":"session-1","revision":"r1","groupId":"stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d","tag":"div","extra":1})", false},
      {R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","sessionId":"session-1","revision":"r1","groupId":"stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d"})", false},
      {R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","sessionId":"session-1","revision":1,"groupId":"stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d","tag":"div"})", false},
      {R"("plan")", false},
      {plan_json(upper), false},
      {plan_json("0f0e0d0c-0b0a-4908-8706-05040302010"), false},
      {plan_json("0f0e0d0c_0b0a-4908-8706-050403020100"), false},
      {plan_json(kLease, "stage-probe-A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D"), false},
      {plan_json(kLease, "stage-probe-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4"), false},
      {plan_json(kLease, "stage-xxxxx-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d"), false},
      {plan_json(kLease, kGroup, "span"), false},
      {plan_json(kLease, kGroup, "DIV"), false},
      {json::write(json::Object{{"id", kLease}, {"sessionId", "-s"}, {"revision", "r1"}, {"groupId", kGroup}, {"tag", "div"}}), false},
      {json::write(json::Object{{"id", kLease}, {"sessionId", "s"}, {"revision", ""}, {"groupId", kGroup}, {"tag", "div"}}), false},
  };
  // The check is `plan && plan->is_valid()`, so a case can fail at the reader (shape) or at the
  // rules; this loop does not tell the two apart.
  for (const auto& [text, valid] : cases) {
    const auto plan = Plan::read(parse_json(text));
    EXPECT_EQ(plan && plan->is_valid(), valid) << text;
  }
  // Confirms that the object form's camel-case keys land in the named members, not just that the
  // plan is accepted.
  const auto plan = Plan::read(parse_json(plan_json()));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->group_id, kGroup);
  EXPECT_EQ(plan->session_id, "session-1");
}

class StageBootstrapTest : public testing_support::StageLeaseTest {
 protected:
  // Every test starts from a registered draft runtime for "/site" on port 5000, a live view on the
  // draft page, and an open Pencil lease of width 390. A "null" answer from stage-begin is its
  // success reply, and no bootstrap is registered yet.
  void SetUp() override {
    StageLeaseTest::SetUp();
    // An ASSERT failure in the base SetUp only returns from that function, so this guard keeps the
    // rest of the setup from running on a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
    // Copies the admitted draft runtime so later calls such as `stage_bootstrap` can name it
    // directly.
    draft_ = *surface_->runtime_admission().with([](RuntimeAdmission& a) { return *a.draft(); });
    view_ = open_live(draft_, kDraftPage, true);
    ASSERT_TRUE(view_);
    ASSERT_EQ(one("frame:stage-begin", "[\"" + std::string(kLease) + "\",390]"), "null");
  }

  // Turns the registration result into the same text a command would answer: "null" on success,
  // otherwise the error. This lets results be compared directly with kNotVerified or
  // kReopenPencil.
  std::string registered(std::string_view page = kDraftPage, const std::string& plan = plan_json(),
                         std::string_view root = "/site") {
    const auto done = surface_->register_stage_bootstrap(root, page, parse_json(plan));
    return done ? "null" : done.error();
  }
  // Builds a command argument array with the lease id first and `rest` appended raw. For example,
  // args(",390") gives ["<lease>",390], so `rest` must begin with a comma.
  std::string args(std::string_view rest = "") { return "[\"" + std::string(kLease) + "\"" + std::string(rest) + "]"; }
  PageScripts& scripts() { return PageScripts::get(); }
  // An inspect whose probe answers `result`; the command's one answer.
  std::string inspected(const char* result) {
    // The inspect answers asynchronously: nothing arrives until the probe's script run is answered
    // and posted tasks have run.
    const auto answers = send("frame:stage-inspect", args());
    EXPECT_TRUE(answers->empty());
    EXPECT_EQ(scripts().runs.back().argument("operation"), "inspect");
    // Answers the newest script run, which the check above has just confirmed is this inspect's
    // probe.
    scripts().answer(scripts().runs.size() - 1, result);
    platform().run_posted();
    EXPECT_EQ(answers->size(), 1u);
    return answers->empty() ? "no answer" : answers->front();
  }
  // Stays empty until an attested inspect pins the binding to a document generation. A registered
  // but unpinned bootstrap reads as false here.
  std::optional<std::uint64_t> pinned() { return lease()->bootstrap->generation; }

  Runtime draft_;
  std::shared_ptr<shell::Webview> view_;
};

TEST_F(StageBootstrapTest, APlanIsBoundOnlyToItsOwnPencilLeaseOnADraftPage) {
  // The two refusals differ. kNotVerified is for a plan or page text that is rejected as given,
  // and kReopenPencil is for a well-formed request that does not match this lease, runtime or
  // draft page.
  const std::string refused_plan(kNotVerified);
  const std::string reopen(kReopenPencil);
  const std::pair<std::string, std::string> pages[] = {
      {"http://127.0.0.1:5000", refused_plan},          // not normalised: the text must be
      {"http://127.0.0.1:5000/island/?a=1", reopen},
      {"http://127.0.0.1:5000/island/#top", reopen},
      {"http://127.0.0.1:5000/_quillmere/island", reopen},
      {"http://localhost:5000/island/", refused_plan},
      {std::string(kPrimaryPage), reopen},              // the primary runtime never takes a bootstrap
      {"http://127.0.0.1:5001/island/", reopen},
  };
  // Only the exact text of kDraftPage binds. A query, fragment, other path, other port or the
  // primary page answers reopen, while the bare origin and the "localhost" host are refused as not
  // verified.
  for (const auto& [page, answer] : pages) EXPECT_EQ(registered(page), answer) << page;
  EXPECT_EQ(registered(kDraftPage, plan_json(kLease, kGroup, "span")), refused_plan);
  EXPECT_EQ(registered(kDraftPage, R"({"id":"x"})"), refused_plan);
  EXPECT_EQ(registered(kDraftPage, plan_json(), "/other"), reopen);
  // A valid plan whose id is another lease's is treated as a mismatch (reopen), not as a malformed
  // plan.
  EXPECT_EQ(registered(kDraftPage, plan_json("1f0e0d0c-0b0a-4908-8706-050403020100")), reopen);
  // None of the refusals above may leave a partial bootstrap on the lease.
  EXPECT_FALSE(lease()->bootstrap);

  EXPECT_EQ(registered(), "null");
  ASSERT_TRUE(lease()->bootstrap);
  EXPECT_FALSE(pinned());
  EXPECT_EQ(lease()->bootstrap->url.href, kDraftPage);
  // A second registration with the identical plan is still refused once the lease holds a
  // bootstrap.
  EXPECT_EQ(registered(), reopen);  // once per lease

  // A Pan lease takes none.
  const auto ended = send("frame:stage-end", args());
  // stage-end runs a page script and only replies once that run is answered and posted tasks run.
  scripts().answer(scripts().runs.size() - 1, "true");
  platform().run_posted();
  EXPECT_EQ(*ended, std::vector<std::string>{"true"});
  // The trailing "hand" starts a Pan lease, which refuses a bootstrap even on the draft page with
  // a valid plan.
  EXPECT_EQ(one("frame:stage-begin", args(",390,\"hand\"")), "null");
  EXPECT_EQ(registered(), reopen);
}

TEST_F(StageBootstrapTest, TheFirstAttestedInspectPinsTheBindingToItsDocument) {
  ASSERT_EQ(registered(), "null");
  // The page has not finished loading: no probe, and nothing but an inspect gets past the binding.
  EXPECT_EQ(one("frame:stage-inspect", args()), "null");
  EXPECT_EQ(scripts().runs.size(), 0u);
  EXPECT_EQ(one("frame:stage-objects", args(",[]")), kReopenPencil);
  EXPECT_EQ(one("frame:stage-place", args(",null")), kReopenPencil);

  platform().load(view_->id(), QM_LOAD_FINISHED, kDraftPage);
  EXPECT_EQ(inspected("null"), "null");
  // The probe receives only the plan's group id and tag, not the lease, session or revision.
  EXPECT_EQ(scripts().runs.back().argument("input"), json::write(json::Object{{"groupId", kGroup}, {"tag", "div"}}));
  // A "null" probe result answers "null" and leaves the binding unpinned.
  EXPECT_FALSE(pinned());

  // The attested result needs measuredBootstrap equal to the plan's group and exactly one island
  // whose groupIds is just that group. The second island belongs to another group and is passed
  // through unchanged.
  const std::string island = R"({"groupIds":[")" + std::string(kGroup) + R"("],"bounds":{"x":0,"y":10,"width":200,"height":100}})";
  const std::string measured =
      R"({"measuredBootstrap":")" + std::string(kGroup) + R"(","viewport":{"width":390,"height":880},"documentHeight":1200,"islands":[)" +
      island + R"(,{"groupIds":["objects-b"],"bounds":[0,300,20,20]}]})";
  const std::string attested = inspected(measured.c_str());
  const auto reply = parse_json(attested);
  ASSERT_TRUE(reply.is_object()) << attested;
  // The reply drops the probe's measuredBootstrap marker and adds a bootstrap object: the plan's
  // five fields plus the bound page url.
  EXPECT_FALSE(reply.as_object().contains("measuredBootstrap"));
  EXPECT_EQ(json::write(reply.at("bootstrap")),
            json::write(json::Object{{"id", kLease}, {"sessionId", "session-1"}, {"revision", "r1"}, {"groupId", kGroup},
                                     {"tag", "div"}, {"url", kDraftPage}}));
  EXPECT_EQ(json::write(reply.at("islands")), json::write(parse_json(measured).at("islands")));
  // The probe's documentHeight is stored on the lease as part of pinning.
  EXPECT_EQ(lease()->document_height, 1200.0);
  ASSERT_TRUE(pinned());

  // Pinned: the other commands pass now, and a Pencil capture hides layers with the plain sheet.
  const auto objects = send("frame:stage-objects", args(",[\"objects-b\"]"));
  EXPECT_EQ(scripts().runs.back().argument("operation"), "objects");
  scripts().answer(scripts().runs.size() - 1, "true");
  platform().run_posted();
  EXPECT_EQ(*objects, std::vector<std::string>{"true"});
  // Every inspect of the same document proves the frame again.
  EXPECT_EQ(inspected(measured.c_str()), attested);

  // A reload moves the document: the binding is stale and says so, also to a late answer.
  const auto late = send("frame:stage-inspect", args());
  platform().load(view_->id(), QM_LOAD_STARTED, kDraftPage);
  platform().load(view_->id(), QM_LOAD_FINISHED, kDraftPage);
  scripts().answer(scripts().runs.size() - 1, measured.c_str());
  platform().run_posted();
  EXPECT_EQ(*late, std::vector<std::string>{std::string(kReopenPencil)});
  // After the reload, every bound command is refused without a probe until Pencil is reopened.
  for (const auto& [command, rest] : std::vector<std::pair<const char*, const char*>>{
           {"frame:stage-inspect", ""}, {"frame:stage-objects", ",[]"}, {"frame:stage-place", ",null"}}) {
    EXPECT_EQ(one(command, args(rest)), kReopenPencil) << command;
  }
  // Ending the lease still works, and ends the binding with it.
  const auto ended = send("frame:stage-end", args());
  // The end probe's input is an empty array, with no bootstrap group, so ending still runs even
  // though the binding is stale.
  EXPECT_EQ(scripts().runs.back().argument("input"), "[]");
  scripts().answer(scripts().runs.size() - 1, "true");
  platform().run_posted();
  EXPECT_EQ(*ended, std::vector<std::string>{"true"});
  // Ending clears the lease, and the bootstrap with it.
  EXPECT_FALSE(lease());
}

TEST_F(StageBootstrapTest, AProbeResultThatDoesNotProveTheFrameIsRefused) {
  ASSERT_EQ(registered(), "null");
  platform().load(view_->id(), QM_LOAD_FINISHED, kDraftPage);
  // `result` fills one slot with the measuredBootstrap marker (or leaves it out) and one with the
  // islands value, keeping viewport and height fixed. The refused list below breaks one condition
  // per entry.
  const std::string g(kGroup);
  const auto result = [&](const std::string& measured, const std::string& islands) {
    return "{" + measured + R"("viewport":{"width":390,"height":880},"documentHeight":880,"islands":)" + islands + "}";
  };
  const std::string ours = R"("measuredBootstrap":")" + g + R"(",)";
  const std::string one_island = R"([{"groupIds":[")" + g + R"("],"bounds":[0,0,10,10]}])";
  const std::vector<std::string> refused = {
      result("", one_island),
      result(R"("measuredBootstrap":"objects-a",)", one_island),
      result(R"("measuredBootstrap":7,)", one_island),
      result(ours, "null"),
      result(ours, "[]"),
      result(ours, R"([{"groupIds":[")" + g + R"("],"bounds":[0,0,10,10]},{"groupIds":[")" + g + R"("],"bounds":[0,20,10,10]}])"),
      result(ours, R"([{"groupIds":[")" + g + R"(","objects-a"],"bounds":[0,0,10,10]}])"),
      result(ours, R"([{"groupIds":[")" + g + R"("],"bounds":[0,0,0,10]}])"),
      result(ours, R"([{"groupIds":[")" + g + R"("],"bounds":[0,0,10,32769]}])"),
      result(ours, R"([{"groupIds":[")" + g + R"("],"bounds":[40000,0,10,10]}])"),
      result(ours, R"([{"groupIds":[")" + g + R"("]}])"),
      R"([1,2])",
      R"("measured")",
  };
  // Each refused result must also leave the binding unpinned, so every next inspect in the loop
  // starts from the same unpinned state.
  for (const std::string& r : refused) {
    EXPECT_EQ(inspected(r.c_str()), kNotVerified) << r;
    EXPECT_FALSE(pinned()) << r;
  }
  // A probe that returns no result at all is reported as unreadable, which is distinct from a
  // result that fails attestation.
  EXPECT_EQ(inspected(nullptr), QM_FRAME_UNREADABLE);
  // The well-formed result then attests and pins, showing the earlier refusals left nothing behind
  // that would block it.
  EXPECT_NE(inspected(result(ours, one_island).c_str()), kNotVerified);
  EXPECT_TRUE(pinned());
}

TEST_F(StageBootstrapTest, AChangedAdmissionOrFrameMakesTheBindingStale) {
  ASSERT_EQ(registered(), "null");
  platform().load(view_->id(), QM_LOAD_FINISHED, kDraftPage);
  // The frame leaves its Play placement.
  surface_->live().with([](std::optional<Live>& l) { l->play_mode = false; });
  EXPECT_EQ(one("frame:stage-inspect", args()), inspection::kOpenPage);
  surface_->live().with([](std::optional<Live>& l) { l->play_mode = true; });
  // Reduces `stage_bootstrap` to three outcomes: "bound" for a present binding, "none" for an
  // empty success, or the error text.
  const auto current = [&] {
    const auto found = inspection::bootstrap::stage_bootstrap(*surface_, kLease, draft_, kDraftPage);
    return found ? (*found ? "bound" : "none") : found.error();
  };
  EXPECT_EQ(current(), "bound");
  // The primary moves on: the admission generation the plan was registered under is gone.
  surface_->observe_state(testing_support::running("/site", "http://127.0.0.1:4322/"));
  EXPECT_EQ(current(), kReopenPencil);
  // A different lease id gets kChanged rather than reopen.
  EXPECT_EQ(inspection::bootstrap::stage_bootstrap(*surface_, "other", draft_, kDraftPage).error(),
            inspection::kChanged);
}

}  // namespace
}  // namespace qm::frame
