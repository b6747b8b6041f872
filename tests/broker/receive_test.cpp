// Page request routing: reading, the refusals, the natively answered channels, and forwarding to
// a real service process with its time limits, busy limit and stop.
#include "broker/receive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "broker/request.h"
#include "broker_fixture.h"
#include "common/page_bridge.h"
#include "files/plotweave_walk.h"
#include "frame/surface.h"
#include "shell/menu.h"
#include "shell/quit_gate.h"
#include "shell/subscriptions.h"
#include "sidecar/client.h"
#include "sidecar/recovery.h"

namespace qm::broker {
namespace {

using platform_double::PageAnswer;
using shell::testing_support::ShellTest;
using testing_support::BrokerTest;

// Parses an answer's text, which must be valid JSON.
json::Value parsed(const PageAnswer& answer) { return *json::read(answer.text); }

// Checks that the answer settled, then its ok flag and text, and labels each failure with what.
void expect_answer(const PageAnswer& a, bool ok, std::string_view text, const std::string& what = {}) {
  EXPECT_TRUE(a.settled) << what;
  EXPECT_EQ(a.ok, ok) << what;
  EXPECT_EQ(a.text, text) << what;
}

// The array form needs exactly four elements: command, channel, args and direction. The object
// form may leave out args and direction, and then reads the same as an empty args array with no
// direction.
TEST(ReadRequest, TheArrayFormHasFourElementsAndTheObjectFormFourKeys) {
  const auto array = read_request(R"(["host_invoke","desktop:state",[],null])");
  const auto object = read_request(R"({"command":"host_invoke","channel":"desktop:state"})");
  ASSERT_TRUE(array && object);
  EXPECT_EQ(array->command, object->command);
  EXPECT_EQ(array->channel, object->channel);
  EXPECT_EQ(array->args, object->args);
  EXPECT_FALSE(array->direction || object->direction);
  // Refused here: three elements, an unknown key, args given as an object, a repeated key, a
  // non-string channel, and trailing text after the value.
  for (const char* bad : {R"(["host_invoke","desktop:state",[]])", R"({"command":"a","channel":"b","args":[],"direction":null,"x":1})",
                          R"({"command":"a","channel":"b","args":{}})", R"({"command":"a","channel":"b","args":[],"args":[]})",
                          R"({"command":" a","channel":1})", "[] []"}) {
    EXPECT_FALSE(read_request(bad)) << bad;
  }
  // Nothing is trimmed: an odd command reads, and is refused when routed.
  EXPECT_EQ(read_request(R"({"command":" host_invoke","channel":"b"})")->command, " host_invoke");
}

// Each channel has its own wait limit in seconds. Names match exactly, so "cloud:connect " with a
// trailing space falls back to the default of 90.
TEST(ForwardedRequests, WaitByTheirChannelAndCarryTheShellAsCaller) {
  const std::pair<const char*, int> limits[] = {
      {"desktop:state", 90},           {"cloud:connect", 220},           {"desktop:chatgpt-demo:test", 135},
      {"desktop:git-poc:prepare", 360}, {"desktop:git-poc:pull", 360},   {"native-project:populate", 220},
      {"cloud:connect ", 90},          {"project-directory:join-invitation", 220},
  };
  for (const auto& [channel, seconds] : limits) EXPECT_EQ(answer_timeout(channel).count(), seconds) << channel;
  // Request ids carry the page prefix and a counter, so 1 becomes "page-1".
  EXPECT_EQ(sidecar::request_id(1), "page-1");
  // The caller takes no arguments and names the shell webview, the shell page and the desktop
  // window.
  const auto caller = forwarded_caller();
  EXPECT_TRUE(caller.is_valid());
  EXPECT_EQ(caller.webview, "shell");
  EXPECT_EQ(caller.url, "vremo://localhost/vremo.html");
  EXPECT_EQ(caller.window, "desktop");
}

class RouterTest : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    start_app();
  }
  // Posts as the shell webview from the shell page, then drains posted work so that answers given
  // on the main thread have settled on return.
  std::shared_ptr<PageAnswer> post(std::string_view body) {
    auto answer = platform().post_page_message(shell_id(), true, "vremo://localhost/vremo.html", body);
    platform().run_posted();
    return answer;
  }
};

TEST_F(RouterTest, SubscribingAddsTheChannelOnce) {
  // Subscribing twice answers null both times, and empty args and a null direction are accepted.
  expect_answer(*post(R"({"command":"host_subscribe","channel":"desktop:state-changed"})"), true, "null");
  expect_answer(*post(R"({"command":"host_subscribe","channel":"desktop:state-changed","args":[],"direction":null})"),
                true, "null");
  EXPECT_TRUE(launch_->dispatch.subscriptions->contains("desktop:state-changed"));
  // The quit request goes to the quit gate, never to the set.
  expect_answer(*post(R"({"command":"host_subscribe","channel":"shell-quit:requested"})"), true, "null");
  EXPECT_FALSE(launch_->dispatch.subscriptions->contains("shell-quit:requested"));
  EXPECT_TRUE(app_->state<shell::QuitGate>()->request(*app_->webview("shell")));
}

// A configuration with a walk store: the probe answers true and a recording is written on a thread
// of its own, its numbers as the page's message spelled them.
TEST_F(RouterTest, AWalkStoreTakesRecordingsOffTheMainThread) {
  // mkdtemp replaces the X characters with a unique suffix and creates the directory, which is
  // removed at the end.
  char pattern[] = "/tmp/qm-walks-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // The webview's bridge context points to a shared_ptr to the shell bridge. Setting walk_store
  // through it turns recording on with build number 3.
  auto& bridge = **static_cast<std::shared_ptr<shell::Bridge>*>(platform().webview(shell_id())->bridge_context);
  bridge.walk_store = std::make_shared<const shell::plotweave_walk::Store>(shell::plotweave_walk::Store{root, 3});
  // Without arguments the channel is a probe, and it answers true now that a store exists.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:plotweave-walk"})"), true, "true");
  const auto saved = post(
      R"({"command":"host_invoke","channel":"desktop:plotweave-walk","args":[{"schema":1,"startedAt":"t",)"
      R"("durationMs":9,"project":"p","page":"q","truncated":false,"events":[{"kind":"frame","ms":9,"nodes":[)"
      R"({"tag":"a","preview":true,"box":[0,0,1,1],"fill":"","opacity":0.50}]}]}]})");
  // The write runs on its own thread, so the answer is waited for rather than read straight away.
  ASSERT_TRUE(BrokerTest::settle(*saved));
  ASSERT_TRUE(saved->ok) << saved->text;
  const std::string path(parsed(*saved).at("path").as_string());
  std::ifstream in(path);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The opacity keeps the spelling 0.50 from the message instead of being rewritten as 0.5.
  EXPECT_NE(body.find(R"("opacity":0.50,)"), std::string::npos) << body;
  // The file starts with the build field, where the store's 3 is written as "00003".
  EXPECT_TRUE(body.starts_with(R"({"build":"00003",)")) << body;
  // Two arguments break the shape, and the walk channel answers with its unavailable sentence.
  const auto two = post(R"({"command":"host_invoke","channel":"desktop:plotweave-walk","args":[{},{}]})");
  ASSERT_TRUE(BrokerTest::settle(*two));
  expect_answer(*two, false, shell::plotweave_walk::kUnavailable);
  std::filesystem::remove_all(root);
}

// Most refusals here carry one of two sentences. Unavailable is for channels, directions and
// commands the shell may not use, and invalid is for a request that does not read. The last rows
// are refused by the part the request reaches.
TEST_F(RouterTest, RefusesWhatTheShellMayNotAsk) {
  const std::string unavailable(shell::kNotAvailableToShell), invalid(QM_SHELL_REQUEST_INVALID);
  const std::pair<const char*, std::string> cases[] = {
      {R"({"command":"host_invoke","channel":"agency-branding:context","direction":"event"})", unavailable},
      {R"({"command":"host_invoke","channel":"desktop:state-changed"})", unavailable},
      {R"({"command":"host_invoke","channel":"no-such:channel"})", unavailable},
      {R"({"command":"host_subscribe","channel":"desktop:state-changed","args":[1]})", unavailable},
      {R"({"command":"host_subscribe","channel":"desktop:state-changed","direction":"event"})", unavailable},
      {R"({"command":"host_subscribe","channel":"agency-branding:context"})", unavailable},
      {R"({"command":"stage_invoke","channel":"camera","direction":"invoke"})", unavailable},
      {R"({"command":"frame_invoke","channel":"inspect","direction":"invoke"})", unavailable},
      {R"({"command":"host_listen","channel":"desktop:state-changed"})", unavailable},
      {R"({"command":"host_invoke","channel":"x","extra":1})", invalid},
      {R"({"channel":"x"})", invalid},
      {R"({"command":"host_invoke","channel":"x","direction":"sideways"})", invalid},
      // Without a service process every forwarded request meets a stopped service.
      {R"({"command":"host_invoke","channel":"agency-branding:context","args":[]})", std::string(sidecar::recovery::kStoppedReopen)},
      {R"({"command":"host_invoke","channel":"desktop:plotweave-walk","args":[{}]})", std::string(shell::plotweave_walk::kUnavailable)},
      // Stage commands reach the stage, which answers for itself.
      {R"({"command":"stage_invoke","channel":"camera"})", "Invalid native stage argument count."},
      {R"({"command":"stage_invoke","channel":"stage:tool","args":["crayon"]})", "Invalid native stage arguments."},
  };
  for (const auto& [body, text] : cases) {
    const auto answer = post(body);
    // Some answers come from off the main thread, so each one is settled before it is checked.
    BrokerTest::settle(*answer);
    expect_answer(*answer, false, text, body);
  }
  // None of the refused subscriptions reached the set.
  EXPECT_FALSE(launch_->dispatch.subscriptions->contains("desktop:state-changed"));
}

TEST_F(RouterTest, AnswersTheShellsOwnChannels) {
  // Without a walk store the probe answers false.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:plotweave-walk"})"), true, "false");
  // The menu reads the state itself.
  expect_answer(*post(R"({"command":"host_invoke","channel":"shell-menu:state","args":[],"direction":"send"})"), false,
                shell::kMenuStateInvalid);
  // Every other frame command is the stage frame lease's, whatever its name.
  const auto frame = post(R"({"command":"frame_invoke","channel":"inspect","args":[1]})");
  BrokerTest::settle(*frame);
  // The frame lease refuses an identifier that is not a string.
  expect_answer(*frame, false, "Invalid local Astro frame identifier.");
  const auto end = post(R"({"command":"frame_invoke","channel":"frame:stage-end","args":["s1"]})");
  BrokerTest::settle(*end);
  // Ending a stage lease answers null.
  expect_answer(*end, true, "null");
  // The diagnostic card's command is answered by the preview surface.
  const std::pair<const char*, std::string> cutouts[] = {
      {R"({"command":"frame_invoke","channel":"frame:diagnostic-cutout","args":[]})", "Invalid diagnostic card placement."},
      {R"({"command":"frame_invoke","channel":"frame:diagnostic-cutout","args":["-x",null]})", "Invalid diagnostic card identifier."},
  };
  for (const auto& [body, text] : cutouts) {
    const auto answer = post(body);
    BrokerTest::settle(*answer);
    expect_answer(*answer, false, text, body);
  }
  const auto no_owner = post(R"({"command":"frame_invoke","channel":"frame:diagnostic-cutout","args":["card",null]})");
  BrokerTest::settle(*no_owner);
  // A well-formed card that nothing owns answers false rather than failing.
  expect_answer(*no_owner, true, "false");
}

// receive checks the calling URL itself. A byte that is not UTF-8 makes the origin invalid, while
// another page, a query, a port or a non-URL is not authorized.
TEST_F(RouterTest, ChecksTheOriginOnceMore) {
  auto bridge = std::make_shared<shell::Bridge>();
  bridge->subscriptions = std::make_shared<shell::Subscriptions>();
  bridge->quit_gate = std::make_shared<shell::QuitGate>();
  std::shared_ptr<shell::Bridge> context = bridge;
  const std::pair<const char*, std::string_view> cases[] = {
      {"vremo://localhost/vremo.html\xff", shell::kInvalidOrigin},
      {"vremo://localhost/bridge-wait.html", shell::kOriginNotAuthorized},
      {"vremo://localhost/vremo.html?x", shell::kOriginNotAuthorized},
      {"vremo://localhost:8080/vremo.html", shell::kOriginNotAuthorized},
      {"nonsense", shell::kOriginNotAuthorized},
  };
  for (const auto& [url, text] : cases) {
    auto answer = std::make_shared<PageAnswer>();
    // receive is called directly with a bridge context made here, and its reply is collected
    // through the double.
    receive(&context, url, R"({"command":"host_subscribe","channel":"desktop:state-changed"})",
            platform_double::Platform::make_reply(answer));
    platform().run_posted();
    expect_answer(*answer, false, text, url);
  }
  // No rejected origin managed to subscribe.
  EXPECT_FALSE(bridge->subscriptions->contains("desktop:state-changed"));
}

// --- forwarding to a real service ---

TEST_F(BrokerTest, ForwardsInvokesWithFreshIdsAndHandsBackValuesAndSentences) {
  // The service echoes its arguments back as one JSON array.
  const auto echoed = remote({"echo", 1, "two"});
  expect_answer(*echoed, true, R"([1,"two"])");
  // A failure reaches the page as its sentence alone, without the service's code.
  const auto refused = post(R"({"command":"host_invoke","channel":"cloud:state"})");
  expect_answer(*refused, false, "The local Desktop service does not offer this operation.");
  // A channel is checked in the direction the page names.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:state","args":["echo"],"direction":"send"})"),
                false, shell::kNotAvailableToShell);

  // The service's record shows the invokes it received, each with its id and caller, and any
  // cancels.
  const auto seen = remote({"seen"});
  ASSERT_TRUE(seen->ok) << seen->text;
  const json::Value record = parsed(*seen);
  const auto& invokes = record.at("invokes").as_array();
  ASSERT_EQ(invokes.size(), 3u);
  for (std::size_t i = 0; i < invokes.size(); ++i) {
    // Id i+1 at position i shows that ids count up from page-1 in order, with no gaps.
    EXPECT_EQ(invokes[i].at("id"), json::Value(json::String(sidecar::request_id(i + 1))));
  }
  EXPECT_EQ(record.at("callers").as_array()[0],
            *json::read(R"({"webview":"shell","frame":"main","url":"vremo://localhost/vremo.html","window":"desktop"})"));
  EXPECT_TRUE(record.at("cancels").as_array().empty());
}

// wait_answer is replaced so that every wait times out at once, recording the limit each request
// asked for.
TEST_F(BrokerTest, ATimedOutRequestIsCancelledOnceAndItsLateAnswerDropped) {
  std::vector<std::chrono::seconds> limits;
  std::mutex mutex;
  bridge().wait_answer = [&](sidecar::ReplyReceiver&, std::chrono::seconds limit) {
    std::lock_guard lock(mutex);
    limits.push_back(limit);
    return sidecar::ReplyReceiver::Received{sidecar::ReplyReceiver::Status::TimedOut, std::nullopt};
  };
  // The prepare request asks for its 360-second limit and is answered as silent.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:git-poc:prepare"})"), false, sidecar::kServiceSilent);
  // The echo is answered, but too late for a waiter that has given up.
  expect_answer(*remote({"echo"}), false, sidecar::kServiceSilent);
  bridge().wait_answer = {};
  const auto seen = remote({"seen"});
  ASSERT_TRUE(seen->ok) << seen->text;
  // Both timed-out requests, page-1 and page-2, were cancelled once each.
  EXPECT_EQ(parsed(*seen).at("cancels"), *json::read(R"(["page-1","page-2"])"));
  // The recorded limits follow answer_timeout: 360 for prepare, then 90 for the channel the remote
  // echo travels on.
  EXPECT_EQ(limits, (std::vector<std::chrono::seconds>{std::chrono::seconds(360), std::chrono::seconds(90)}));
  // No pending entry is left behind after the waits give up.
  EXPECT_TRUE(record()->pending().with([](sidecar::PendingRequests& m) { return m.empty(); }).value());
}

// Only 360-second waits are held at the gate, so the prepares fill the pending table while other
// calls wait as usual.
TEST_F(BrokerTest, TheSixtyFifthWaitingRequestIsBusyUntilOneEnds) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  bridge().wait_answer = [open](sidecar::ReplyReceiver& receiver, std::chrono::seconds limit) {
    if (limit == std::chrono::seconds(360)) {
      open.wait();
      return sidecar::ReplyReceiver::Received{sidecar::ReplyReceiver::Status::TimedOut, std::nullopt};
    }
    return receiver.wait_for(limit);
  };
  const std::string prepare = R"({"command":"host_invoke","channel":"desktop:git-poc:prepare"})";
  std::vector<std::shared_ptr<PageAnswer>> waiting;
  // post_later returns without draining, so the requests stay waiting.
  for (std::size_t i = 0; i < sidecar::kPendingLimit; ++i) waiting.push_back(post_later(prepare));
  const auto pending_count = [&] {
    return record()->pending().with([](sidecar::PendingRequests& m) { return m.size(); }).value_or(0);
  };
  // Waits until all of them are registered as pending before posting the one over the limit.
  ASSERT_TRUE(BrokerTest::run_until([&] { return pending_count() == sidecar::kPendingLimit; }));
  // The request over the limit is refused as busy at once.
  expect_answer(*post(prepare), false, sidecar::kServiceBusy);

  // Opening the gate lets every held wait time out, which frees the table.
  gate.set_value();
  for (const auto& answer : waiting) {
    ASSERT_TRUE(settle(*answer));
    EXPECT_EQ(answer->text, sidecar::kServiceSilent);
  }
  const auto seen = remote({"seen"});
  ASSERT_TRUE(seen->ok) << seen->text;
  // The busy request never reached the service; every timed-out one was cancelled.
  EXPECT_EQ(parsed(*seen).at("invokes").as_array().size(), sidecar::kPendingLimit + 1);
  EXPECT_EQ(parsed(*seen).at("cancels").as_array().size(), sidecar::kPendingLimit);
}

TEST_F(BrokerTest, AStoppedServiceAnswersEveryWaiterAtOnce) {
  const std::string prepare = R"({"command":"host_invoke","channel":"desktop:git-poc:prepare"})";
  std::vector<std::shared_ptr<PageAnswer>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(post_later(prepare));
  // Every one of them has reached the service before it stops.
  ASSERT_TRUE(run_until([&] {
    const auto seen = remote({"seen"});
    if (!seen->ok) return false;
    std::size_t prepares = 0;
    const json::Value record = parsed(*seen);
    for (const auto& invoke : record.at("invokes").as_array()) {
      prepares += invoke.at("channel") == json::Value("desktop:git-poc:prepare");
    }
    return prepares == 3;
  }));
  // Stopping the service settles every waiter with the stopped sentence, without waiting for its
  // time limit.
  started_->stop();
  for (const auto& answer : waiting) {
    ASSERT_TRUE(settle(*answer));
    expect_answer(*answer, false, sidecar::recovery::kStoppedReopen);
  }
  // A stopping service is not a failed one: the diagnostics list is still forwarded, and refused.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:diagnostics:list"})"), false,
                sidecar::recovery::kStoppedReopen);
}

// Before the failure the diagnostics list is empty. After the service exits, the list holds its
// one incident and the subscribed page receives the change event.
TEST_F(BrokerTest, AFailedServiceListsItsIncidentAndTellsASubscribedPage) {
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:diagnostics:list"})"), true, "[]");
  expect_answer(*post(R"({"command":"host_subscribe","channel":"desktop:diagnostics:changed"})"), true, "null");
  ::testing::internal::CaptureStderr();
  const auto gone = remote({"exit"});
  (void)::testing::internal::GetCapturedStderr();
  expect_answer(*gone, false, sidecar::recovery::kStoppedReopen);
  // The failed state is reached asynchronously after the exit, so this polls for it.
  ASSERT_TRUE(run_until([&] { return record()->state() == sidecar::Sidecar::State::Failed; }));

  const auto listed = post(R"({"command":"host_invoke","channel":"desktop:diagnostics:list"})");
  ASSERT_TRUE(listed->ok) << listed->text;
  const auto incident = record()->incident();
  ASSERT_TRUE(incident);
  // The list answer is exactly a one-element array holding the recorded incident.
  EXPECT_EQ(parsed(*listed), json::Value(json::Array{*incident}));
  // The list takes no arguments, so a single argument makes the request invalid.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:diagnostics:list","args":[1]})"), false,
                QM_SHELL_REQUEST_INVALID);
  ASSERT_TRUE(run_until([&] {
    for (const auto& s : scripts()) {
      if (s.find("desktop:diagnostics:changed") != std::string::npos) return true;
    }
    return false;
  }));
  // After the failure, forwarded channels answer with the stopped sentence.
  expect_answer(*post(R"({"command":"host_invoke","channel":"desktop:state","args":["echo"]})"), false,
                sidecar::recovery::kStoppedReopen);
}

}  // namespace
}  // namespace qm::broker
