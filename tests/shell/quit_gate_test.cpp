#include "shell/quit_gate.h"

#include "broker/emit.h"
#include "double/quit.h"
#include "qm/app.h"
#include "shell_fixture.h"

namespace qm::shell {
namespace {

using testing_support::ShellTest;

constexpr const char* kAppPage = "vremo://localhost/vremo.html";

// A set-up application whose shell shows the app page; the gate is the application's own.
class QuitGateTest : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    start_app();
    platform().load(shell_id(), QM_LOAD_STARTED, kAppPage);
    gate_ = app_->state<QuitGate>();
  }

  bool request() {
    const bool cancelled = gate_->request(*app_->webview(kShellWebviewLabel));
    platform().run_posted();
    return cancelled;
  }
  // The quit requests the page has been sent, by ticket.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& script : platform().webview(shell_id())->scripts) {
      if (script.starts_with(broker::kHostEventPrefix)) out.push_back(script);
    }
    return out;
  }
  static std::string asked(std::uint32_t ticket) {
    json::Array args;
    args.emplace_back(ticket);
    return broker::host_event_script(kQuitRequestedChannel, args);
  }
  Result<bool> decide(std::string_view args) { return gate_->decide(json::read(args)->get_array()); }
  Result<std::optional<SourceSave>> write(std::string_view channel, std::string_view args) {
    return gate_->write(channel, json::read(args)->get_array());
  }
  Result<std::optional<SourceSave>> save() { return write(kSchematicDraftChannel, R"([{"action":"save"}])"); }

  std::shared_ptr<QuitGate> gate_;
};

TEST_F(QuitGateTest, BeforeThePageEverSubscribesEveryAttemptPasses) {
  EXPECT_FALSE(request());
  EXPECT_FALSE(request());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(gate_->state()->counter, 0u);
}

TEST_F(QuitGateTest, ASubscribedPageIsAskedUnderAFreshTicketAndItsAnswerDecides) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  EXPECT_TRUE(request());
  EXPECT_TRUE(request());  // a second attempt replaces the first ticket
  EXPECT_EQ(sent(), (std::vector<std::string>{asked(1), asked(2)}));
  EXPECT_EQ(decide(R"([{"ticket":1,"proceed":true}])").error(), kQuitNotCurrent);

  // A refusal clears the ticket and keeps the application.
  EXPECT_EQ(decide(R"([{"ticket":2,"proceed":false}])"), false);
  EXPECT_EQ(gate_->state()->pending, std::nullopt);
  EXPECT_FALSE(gate_->state()->approved);
  EXPECT_EQ(decide(R"([{"ticket":2,"proceed":false}])").error(), kQuitNotCurrent);

  // An approval (here in the array form) ends the asking: every later attempt passes unasked.
  EXPECT_TRUE(request());
  EXPECT_EQ(decide(R"([[3,true]])"), true);
  EXPECT_TRUE(gate_->state()->approved);
  EXPECT_FALSE(request());
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(QuitGateTest, AnUnreadableDecisionIsRefused) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  ASSERT_TRUE(request());
  for (const char* args : {
           R"([])",
           R"([{"ticket":1,"proceed":true},{"ticket":1,"proceed":true}])",
           R"([{"ticket":1}])",
           R"([{"ticket":1,"proceed":true,"reason":"x"}])",
           R"([{"ticket":1.0,"proceed":true}])",
           R"([{"ticket":-1,"proceed":true}])",
           R"([{"ticket":4294967296,"proceed":true}])",
           R"([{"ticket":"1","proceed":true}])",
           R"([{"ticket":1,"proceed":1}])",
           R"([{"ticket":1,"proceed":null}])",
           R"([[1]])",
           R"([null])",
           R"([1])",
       }) {
    EXPECT_EQ(decide(args).error(), kQuitDecisionInvalid) << args;
  }
  EXPECT_EQ(gate_->state()->pending, 1u);
}

TEST_F(QuitGateTest, APageLoadStartDropsTheTicketAndAPageThatNeverSubscribesCannotHoldTheQuit) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  ASSERT_TRUE(request());
  platform().load(shell_id(), QM_LOAD_STARTED, kAppPage);
  EXPECT_EQ(decide(R"([{"ticket":1,"proceed":true}])").error(), kQuitNotCurrent);
  // The new page has not subscribed: with no save in flight nothing can answer, so the attempt passes.
  EXPECT_FALSE(request());
  {
    auto guard = save();
    ASSERT_TRUE(guard.has_value() && guard->has_value());
    EXPECT_TRUE(request());  // a save in flight still holds it, without asking anyone
  }
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_FALSE(request());
  // Once the new page subscribes, it is asked again.
  ASSERT_TRUE(gate_->subscribe().has_value());
  EXPECT_TRUE(request());
  EXPECT_EQ(sent().back(), asked(2));
}

TEST_F(QuitGateTest, AWebProcessThatEndsCountsAsAPageLoadStart) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  ASSERT_TRUE(request());
  platform().load(shell_id(), QM_LOAD_STARTED, "");  // how the platform reports the end of the page's process
  EXPECT_FALSE(gate_->state()->subscribed);
  EXPECT_FALSE(request());
}

TEST_F(QuitGateTest, AnApprovalWaitsForTheSavesInFlight) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  auto first = save();
  auto second = save();
  ASSERT_TRUE(first.has_value() && first->has_value() && second.has_value() && second->has_value());
  EXPECT_EQ(gate_->state()->saves, 2u);
  ASSERT_TRUE(request());
  EXPECT_EQ(decide(R"([{"ticket":1,"proceed":true}])").error(), kQuitWhileSaving);
  EXPECT_EQ(gate_->state()->pending, 1u);  // the same ticket may be answered again

  // Guards count once however they are moved; assigning over one ends the save it held.
  std::optional<SourceSave> moved = std::move(**first);
  first->reset();
  EXPECT_EQ(gate_->state()->saves, 2u);
  *moved = std::move(**second);
  EXPECT_EQ(gate_->state()->saves, 1u);
  second->reset();
  EXPECT_EQ(decide(R"([{"ticket":1,"proceed":true}])").error(), kQuitWhileSaving);
  moved.reset();
  EXPECT_EQ(gate_->state()->saves, 0u);
  EXPECT_EQ(decide(R"([{"ticket":1,"proceed":true}])"), true);
  // No save starts once the quit is approved.
  EXPECT_EQ(save().error(), kQuitAlreadyApproved);
  EXPECT_EQ(gate_->state()->saves, 0u);
}

TEST_F(QuitGateTest, OnlySchematicSourceSavesAreCounted) {
  struct Case {
    std::string_view channel;
    const char* args;
  } cases[] = {
      {kSchematicDraftChannel, R"([{"action":"load"}])"},
      {kSchematicDraftChannel, R"([{"action":"SAVE"}])"},
      {kSchematicDraftChannel, R"([{"action":["save"]}])"},
      {kSchematicDraftChannel, R"([{"kind":"save"}])"},
      {kSchematicDraftChannel, R"([{"action":"save"},1])"},
      {kSchematicDraftChannel, R"([["save"]])"},
      {kSchematicDraftChannel, R"(["save"])"},
      {kSchematicDraftChannel, R"([])"},
      {"composition:schematic-draft:x", R"([{"action":"save"}])"},
      {"desktop:project-save", R"([{"action":"save"}])"},
  };
  for (const auto& c : cases) {
    const auto r = write(c.channel, c.args);
    ASSERT_TRUE(r.has_value()) << c.args;
    EXPECT_FALSE(r->has_value()) << c.channel << " " << c.args;
  }
  EXPECT_EQ(gate_->state()->saves, 0u);
  // Members besides the action do not matter.
  const auto counted = write(kSchematicDraftChannel, R"([{"action":"save","source":"x"}])");
  EXPECT_TRUE(counted.has_value() && counted->has_value());
}

TEST_F(QuitGateTest, AfterAFailedStartUp) {
  // A page that never subscribed: the first attempt passes and approves, so no save starts after it.
  gate_->mark_failed_startup();
  {
    auto guard = save();
    EXPECT_TRUE(request());  // but never while a save is in flight
  }
  EXPECT_FALSE(gate_->state()->approved);
  EXPECT_FALSE(request());
  EXPECT_TRUE(gate_->state()->approved);
  EXPECT_EQ(save().error(), kQuitAlreadyApproved);
  EXPECT_TRUE(sent().empty());
}

TEST_F(QuitGateTest, AfterAFailedStartUpASubscribedPageIsStillAsked) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  gate_->mark_failed_startup();
  EXPECT_TRUE(request());
  EXPECT_EQ(sent(), std::vector<std::string>{asked(1)});
}

TEST_F(QuitGateTest, OnlyTheAppPageIsAsked) {
  ASSERT_TRUE(gate_->subscribe().has_value());
  // The shell moved on without a load start yet (the navigation has only been requested).
  ASSERT_TRUE(app_->webview(kShellWebviewLabel)->navigate("vremo://localhost/bridge-wait.html"));
  EXPECT_TRUE(request());
  EXPECT_TRUE(sent().empty());
  // A shell whose URL cannot be read.
  const auto shell = app_->webview(kShellWebviewLabel);
  qm_webview_destroy(shell->id());
  EXPECT_TRUE(gate_->request(*shell));
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_EQ(gate_->state()->counter, 2u);
}

TEST_F(QuitGateTest, TheApplicationsTerminateRequestsGoThroughTheGate) {
  auto& guard = platform_double::QuitGuard::get();
  ASSERT_TRUE(guard.installed());
  int terminations = 0;
  qm_app_on_terminate([](void* count) { ++*static_cast<int*>(count); }, &terminations);
  ASSERT_TRUE(gate_->subscribe().has_value());
  EXPECT_FALSE(qm_app_request_terminate());
  platform().run_posted();
  EXPECT_EQ(sent(), std::vector<std::string>{asked(1)});
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(decide(R"([{"ticket":1,"proceed":true}])"), true);
  EXPECT_TRUE(qm_app_request_terminate());
  EXPECT_EQ(terminations, 1);
}

TEST_F(QuitGateTest, ARefusedQuitHookGivesItsContextBack) {
  platform_double::QuitGuard::get().refuse = true;
  const auto gate = std::make_shared<QuitGate>();
  EXPECT_EQ(gate->install_app_quit(*app_->webview(kShellWebviewLabel)).error(), kQuitHookRefused);
  EXPECT_EQ(gate.use_count(), 1);
}

}  // namespace
}  // namespace qm::shell
