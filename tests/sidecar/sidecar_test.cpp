// Real service processes over real pipes: the shipped service and fixture services that each
// misbehave in one way. Every test ends with the service's process group gone.
#include "sidecar/sidecar.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "service_harness.h"
#include "support/threads.h"

namespace qm::sidecar {
namespace {

using namespace testing;
using contract::broker::BrokerResult;
using Status = ReplyReceiver::Status;

// Returns the success payload of an answered reply, or a shared null value when nothing was
// answered or the result is a failure. A test can then compare it against an expected value and
// simply fail, instead of reading an empty optional or the wrong variant.
const json::Value& success_value(const ReplyReceiver::Received& received) {
  static const json::Value none;
  if (!received.answer) return none;
  const auto* success = std::get_if<BrokerResult::Success>(&received.answer->result.shape);
  return success ? success->value : none;
}

// The pointer refers into the answer held by `received`, so it is valid only while that object
// lives. It is null both when no answer arrived and when the answer was a success.
const BrokerResult::Failure* failure_of(const ReplyReceiver::Received& received) {
  if (!received.answer) return nullptr;
  return std::get_if<BrokerResult::Failure>(&received.answer->result.shape);
}

// The shipped service answers a list invoke with an empty array. It answers an unknown channel
// with a failure coded operation-rejected. It keeps serving after messages that need no answer,
// and a requested stop produces no incident. Stderr is captured so the disconnection line can be
// counted at the end.
TEST(SidecarService, AnswersInvokesAndStopsQuietly) {
  Workspace workspace(real_service());
  auto probe = std::make_shared<Probe>();
  ::testing::internal::CaptureStderr();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  // The group is read while the service runs, so it can still be checked after the stop.
  const pid_t group = sidecar->process_group();
  // A fresh sidecar starts numbering its requests at 1.
  EXPECT_EQ(sidecar->next_request_number(), 1u);

  const auto listed = round_trip(*sidecar, "page-1", "desktop:diagnostics:list");
  ASSERT_EQ(listed.status, Status::Answered);
  EXPECT_EQ(success_value(listed), json::Value(json::Array{}));

  // A refused channel still counts as Answered; the refusal lives in the result's shape, not in
  // the receiver's status.
  const auto unknown = round_trip(*sidecar, "page-2", "desktop:state");
  ASSERT_EQ(unknown.status, Status::Answered);
  const auto* refused = failure_of(unknown);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->code, std::optional<std::string>("operation-rejected"));

  // Messages that need no answer; the service keeps serving after them.
  sidecar->reset_review_document();
  // The project link and the cancel for an id nobody sent both only need to be written; the round
  // trip that follows proves the service read past them.
  EXPECT_TRUE(sidecar->write(BrokerMessage{BrokerMessage::ProjectLink{1, "quillmere://open?project=a"}}));
  EXPECT_TRUE(sidecar->write(BrokerMessage{BrokerMessage::Cancel{1, "page-unknown"}}));
  EXPECT_EQ(round_trip(*sidecar, "page-3", "desktop:diagnostics:list").status, Status::Answered);

  // A requested stop leaves the state at Stopping, not Failed. Every write after it is refused
  // with kServiceStopped instead of reaching the pipe.
  sidecar->stop();
  EXPECT_EQ(sidecar->state(), Sidecar::State::Stopping);
  const auto written = sidecar->write(BrokerMessage{BrokerMessage::Cancel{1, "page-4"}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kServiceStopped);
  sidecar->reply("h-1", BrokerResult::success(nullptr));  // dropped without a word
  sidecar->stop();                                         // a second stop changes nothing
  EXPECT_EQ(sidecar->state(), Sidecar::State::Stopping);

  // Because the stop was asked for, the group is gone, the reader has ended, the hook never ran
  // and no disconnection line was printed.
  EXPECT_TRUE(group_gone(group));
  EXPECT_TRUE(probe->wait_reader_done());
  EXPECT_EQ(probe->hook_calls(), 0);
  EXPECT_EQ(count_of(::testing::internal::GetCapturedStderr(), "QM_VREMO_SIDECAR_DISCONNECTED"), 0);
}

// The env-report fixture sends back what it was started with as one test:env event. A variable set
// in our environment and a descriptor opened without close-on-exec are both planted first, to show
// that neither reaches the child.
TEST(SidecarService, StartsWithItsArgumentsDirectoryAndFourVariablesOnly) {
  ::setenv("QM_SIDECAR_TEST_LEAK", "must not reach the service", 1);
  Workspace reporting(fixture("env-report.mjs"));
  // A descriptor of ours without close-on-exec must not reach the service.
  const fs::path marker = reporting.profile() / "marker";
  // Opened without O_CLOEXEC on purpose, so only the start itself can keep it from the service.
  const int leaky = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leaky, 0);
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(reporting, *probe, FixtureArguments{"a", "b", "c", "d", "e"});
  ::close(leaky);
  ::unsetenv("QM_SIDECAR_TEST_LEAK");
  // The variable and the descriptor are undone before any assertion, so a failing assertion cannot
  // leave them behind for later tests.
  ASSERT_TRUE(sidecar);
  const auto event = probe->wait_channel("test:env");
  ASSERT_TRUE(event.has_value());
  const auto& args = std::get<BrokerMessage::Event>(event->kind).args;
  // Four arguments: the environment as an object, the working directory, the argument list, and
  // the targets of the service's open descriptors.
  ASSERT_EQ(args.size(), 4u);

  const json::Object& env = args[0].as_object();
  std::set<std::string> names;
  for (const auto& member : env) names.insert(std::string(member.key()));
  // Exactly these four names, so the planted variable and everything else of ours are absent.
  EXPECT_EQ(names, (std::set<std::string>{"PATH", "TMPDIR", "ASTRO_TELEMETRY_DISABLED", "ASTRO_DISABLE_UPDATE_CHECK"}));
  EXPECT_EQ(env.at("PATH"), json::Value("/usr/bin:/bin"));
  EXPECT_EQ(env.at("ASTRO_TELEMETRY_DISABLED"), json::Value("1"));
  EXPECT_EQ(env.at("ASTRO_DISABLE_UPDATE_CHECK"), json::Value("1"));
  // TMPDIR is the only one taken from the host, as the system's temporary directory.
  EXPECT_EQ(env.at("TMPDIR"), json::Value(fs::temp_directory_path().string().c_str()));

  // Compared canonically, because the service reports its working directory as a resolved path
  // while the workspace may hand out an unresolved one.
  EXPECT_EQ(fs::path(std::string(args[1].as_string())), fs::canonical(reporting.profile()));
  const std::string profile = reporting.profile().string();
  const std::string resources = reporting.resources().string();
  // The service's arguments are the profile and resources directories, followed by the five
  // fixture arguments in order.
  EXPECT_EQ(args[2], json::Value(json::Array{profile.c_str(), resources.c_str(), "a", "b", "c", "d", "e"}));

  // No descriptor the service holds points at the marker file.
  for (const auto& target : args[3].as_array()) EXPECT_NE(target, json::Value(marker.c_str()));

  const pid_t group = sidecar->process_group();
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));
}

// With the runtime binary removed, start fails with a prefix followed by the system's error text,
// and nothing is spawned.
TEST(SidecarService, StartFailsWithTheSystemsTextAndStartsNothing) {
  Workspace workspace(real_service());
  fs::remove(workspace.resources() / "node-runtime/bin/node");
  auto probe = std::make_shared<Probe>();
  // The callbacks are moved into start. wait_reader_done succeeding at once shows that a failed
  // start drops them instead of keeping them.
  auto [dispatch, hook] = probe->callbacks();
  const auto started = Sidecar::start(workspace.resources(), workspace.profile(), std::nullopt, std::move(dispatch),
                                      std::move(hook));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Start bundled Node: No such file or directory");
  EXPECT_TRUE(probe->wait_reader_done());  // the callbacks were let go at once
}

// --- unexpected ends ---

struct Misbehaviour {
  // Used as the test's name suffix through the generator at the end of the instantiation.
  const char* name;
  const char* script;
  // Handed straight to start; std::nullopt for fixtures that need no selector argument.
  std::optional<FixtureArguments> arguments;
};

// Lets gtest print a parameter as "script name" in failure messages, instead of as raw bytes.
void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.script << " " << m.name; }

class SidecarMisbehaviour : public ::testing::TestWithParam<Misbehaviour> {};

// Each fixture breaks the protocol when its first invoke arrives, while three requests wait.
TEST_P(SidecarMisbehaviour, EndsReadingOnceReleasingWaitersAndKillingTheGroup) {
  // Whatever the fixture breaks, the outcome is the same. Every waiter is closed, the hook runs
  // exactly once with the incident the sidecar keeps, the group dies, the state is Failed, and one
  // disconnection line reaches stderr.
  Workspace workspace(fixture(GetParam().script));
  auto probe = std::make_shared<Probe>();
  ::testing::internal::CaptureStderr();
  auto sidecar = start(workspace, *probe, GetParam().arguments);
  ASSERT_TRUE(sidecar);
  const pid_t group = sidecar->process_group();

  // All three receivers are registered before anything is sent, so they are all waiting when the
  // break comes.
  std::vector<ReplyReceiver> waiters;
  for (const char* id : {"page-1", "page-2", "page-3"}) {
    auto receiver = enqueue(*sidecar, id);
    ASSERT_TRUE(receiver.has_value());
    waiters.push_back(std::move(*receiver));
  }
  // Only page-1 is actually sent; page-2 and page-3 are never invoked, yet they must be released
  // too.
  ASSERT_TRUE(send_invoke(*sidecar, "page-1", "desktop:state"));

  // Closed, not Answered: the waiters are released without any reply.
  for (auto& waiter : waiters) EXPECT_EQ(waiter.wait_for(kPatience).status, Status::Closed);
  ASSERT_TRUE(probe->wait_hook());
  EXPECT_TRUE(probe->wait_reader_done());
  EXPECT_TRUE(group_gone(group));
  EXPECT_EQ(probe->hook_calls(), 1);
  EXPECT_EQ(sidecar->state(), Sidecar::State::Failed);
  ASSERT_TRUE(sidecar->incident().has_value());
  // The hook receives the same incident object the sidecar exposes afterwards.
  EXPECT_EQ(probe->hook_incident(), sidecar->incident());
  EXPECT_EQ(sidecar->incident()->at("code"), json::Value("QM-VREMO-SIDECAR-DISCONNECTED"));
  EXPECT_EQ(count_of(::testing::internal::GetCapturedStderr(),
                     "QM_VREMO_SIDECAR_DISCONNECTED: the bundled Desktop service stopped before shell shutdown.\n"),
            1);

  // Nothing is left to wait for: the stop returns at once and the state stays failed.
  EXPECT_FALSE(enqueue(*sidecar, "page-4").has_value());
  // A stop after a failure returns at once and does not turn Failed into Stopping.
  sidecar->stop();
  EXPECT_EQ(sidecar->state(), Sidecar::State::Failed);
  // Writes after the failure are refused with kServiceStopped, the same error as after a requested
  // stop.
  const auto written = send_invoke(*sidecar, "page-5", "desktop:state");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kServiceStopped);
}

// Builds the five fixture arguments with the selector in the first place and the other four empty.
FixtureArguments first(const char* value) { return {value, "", "", "", ""}; }

// Nine fixtures in all. bad-header and forbidden-kind each take a selector that picks their fault,
// while trailing-bytes and binary-failure need none.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SidecarMisbehaviour,
    ::testing::Values(Misbehaviour{"JsonLengthZero", "bad-header.mjs", first("zero-json")},
                      Misbehaviour{"JsonLengthOverLimit", "bad-header.mjs", first("json-too-long")},
                      Misbehaviour{"BinaryLengthOverLimit", "bad-header.mjs", first("binary-too-long")},
                      Misbehaviour{"TrailingBytesInTheJson", "trailing-bytes.mjs", std::nullopt},
                      Misbehaviour{"SendsAnInvoke", "forbidden-kind.mjs", first("invoke")},
                      Misbehaviour{"SendsAHostReply", "forbidden-kind.mjs", first("host-reply")},
                      Misbehaviour{"SendsACancel", "forbidden-kind.mjs", first("cancel")},
                      Misbehaviour{"SendsAProjectLink", "forbidden-kind.mjs", first("project-link")},
                      Misbehaviour{"BinaryBytesOnAFailure", "binary-failure.mjs", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Without its reader thread the service is of no use: the application ends with its status and line.
TEST(SidecarStartDeathTest, ARefusedReaderThreadEndsTheApplication) {
  // threads_testing::refuse_all is set inside the death-test statement, so only the process that
  // runs it refuses threads. That process must exit with status 101 and print "failed to spawn
  // thread".
  Workspace workspace(fixture("router.mjs"));
  EXPECT_EXIT(
      {
        threads_testing::refuse_all = true;
        auto probe = std::make_shared<Probe>();
        (void)start(workspace, *probe);
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread");
}

// The trailing-bytes fixture sends one well-formed test:spaces event before its broken frame. That
// event must still be dispatched before the hook reports the break.
TEST(SidecarService, TrailingWhiteSpaceStillReadsBeforeTheBrokenFrame) {
  Workspace workspace(fixture("trailing-bytes.mjs"));
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  ASSERT_TRUE(send_invoke(*sidecar, "page-1", "desktop:state"));
  ASSERT_TRUE(probe->wait_hook());
  EXPECT_EQ(probe->channels(), std::vector<std::string>{"test:spaces"});
  EXPECT_TRUE(group_gone(sidecar->process_group()));
}

// A service that exits before anything is sent is one incident: one hook call and one line. A
// later stop keeps the Failed state and still leaves no group behind.
TEST(SidecarService, ExitingAtOnceIsOneIncident) {
  Workspace workspace(fixture("exit-at-once.mjs"));
  auto probe = std::make_shared<Probe>();
  ::testing::internal::CaptureStderr();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  ASSERT_TRUE(probe->wait_hook());
  EXPECT_TRUE(probe->wait_reader_done());
  EXPECT_EQ(probe->hook_calls(), 1);
  EXPECT_EQ(count_of(::testing::internal::GetCapturedStderr(), "QM_VREMO_SIDECAR_DISCONNECTED"), 1);
  EXPECT_EQ(sidecar->state(), Sidecar::State::Failed);
  sidecar->stop();
  EXPECT_EQ(sidecar->state(), Sidecar::State::Failed);
  EXPECT_TRUE(group_gone(sidecar->process_group()));
}

// A handler that throws ends reading like a broken stream does: one incident, waiters answered.
TEST(SidecarService, AThrowingHandlerEndsReadingAsAnIncident) {
  // The handler blocks inside the reader until go_on is set, which gives the test time to register
  // a waiter. Only then does the handler throw.
  Workspace workspace(fixture("ignore-end.mjs"));
  auto probe = std::make_shared<Probe>();
  auto entered = std::make_shared<std::promise<void>>();
  auto go_on = std::make_shared<std::promise<void>>();
  // The shared future is taken before the lambda and captured by value, because a promise hands
  // out its future only once.
  probe->on_message = [entered, go_on, waiting = go_on->get_future().share()](const std::shared_ptr<Sidecar>&,
                                                                               const BrokerMessage&) {
    entered->set_value();
    waiting.wait();
    throw std::runtime_error("handler failed");
  };
  ::testing::internal::CaptureStderr();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  const pid_t group = sidecar->process_group();
  // The waiter is in place before the handler throws.
  ASSERT_EQ(entered->get_future().wait_for(kPatience), std::future_status::ready);
  auto waiter = enqueue(*sidecar, "page-1");
  ASSERT_TRUE(waiter.has_value());
  // Lets the handler throw; the rest checks that this ends reading exactly as a broken stream
  // would.
  go_on->set_value();

  EXPECT_EQ(waiter->wait_for(kPatience).status, Status::Closed);
  ASSERT_TRUE(probe->wait_hook());
  EXPECT_TRUE(probe->wait_reader_done());
  EXPECT_TRUE(group_gone(group));
  EXPECT_EQ(probe->hook_calls(), 1);
  EXPECT_EQ(sidecar->state(), Sidecar::State::Failed);
  EXPECT_EQ(probe->hook_incident(), sidecar->incident());
  EXPECT_EQ(count_of(::testing::internal::GetCapturedStderr(), "QM_VREMO_SIDECAR_DISCONNECTED"), 1);
  // After the incident, writes fail with kServiceStopped just as they do after a stop.
  const auto written = send_invoke(*sidecar, "page-2", "desktop:state");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kServiceStopped);
}

// Each invoke gets its own argument echoed back, plus the ten binary bytes 0 through 9. Any reply
// the fixture sends for an id nobody waits on must neither reach these waiters nor end reading.
TEST(SidecarService, ReplyForAnUnknownIdIsDroppedAndReadingGoesOn) {
  Workspace workspace(fixture("unknown-reply.mjs"));
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  for (const char* id : {"page-1", "page-2"}) {
    const auto received = round_trip(*sidecar, id, "desktop:state", json::Array{id});
    ASSERT_EQ(received.status, Status::Answered);
    EXPECT_EQ(success_value(received), json::Value(json::Array{id}));
    EXPECT_EQ(received.answer->binary, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  const pid_t group = sidecar->process_group();
  sidecar->stop();
  // No hook call: a reply for an unknown id is not an incident.
  EXPECT_EQ(probe->hook_calls(), 0);
  EXPECT_TRUE(group_gone(group));
}

// --- graceful stop ---

TEST(SidecarStop, ServiceIgnoringItsInputEndGetsTermThenKill) {
  // The ignore-end fixture logs an END line when its input closes and a TERM line when it gets
  // SIGTERM. It stays alive after both, so only a SIGKILL can end it.
  Workspace workspace(fixture("ignore-end.mjs"));
  auto probe = std::make_shared<Probe>();
  ::testing::internal::CaptureStderr();
  // Shortened waits; the order of the steps is what this test is about.
  auto sidecar = start(workspace, *probe, std::nullopt, StopTimes{std::chrono::milliseconds(300),
                                                                  std::chrono::milliseconds(300),
                                                                  std::chrono::milliseconds(10)});
  ASSERT_TRUE(sidecar);
  // Waits until the fixture reports ready, so the stop acts on a running service with its logging
  // in place.
  ASSERT_TRUE(probe->wait_channel("test:ready"));
  const pid_t group = sidecar->process_group();
  sidecar->stop();
  // Gone without our reaping: stop() reaped it, after SIGKILL, since SIGTERM was ignored.
  EXPECT_EQ(::kill(group, 0), -1);
  EXPECT_TRUE(group_gone(group));
  // No KILL line can appear, since SIGKILL cannot be caught.
  EXPECT_EQ(workspace.read_profile_file("signals.log"), "END\nTERM\n");  // input closed first
  EXPECT_TRUE(probe->wait_reader_done());
  EXPECT_EQ(probe->hook_calls(), 0);
  // Even a service that needed SIGKILL leaves the state at Stopping with no incident, because the
  // stop was asked for.
  EXPECT_EQ(sidecar->state(), Sidecar::State::Stopping);
  EXPECT_EQ(count_of(::testing::internal::GetCapturedStderr(), "QM_VREMO_SIDECAR_DISCONNECTED"), 0);
}

// --- a service that stops reading ---

Result<void> write_large_reply(Sidecar& sidecar, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  // Far more than the pipe and the service's own buffers hold.
  json::Value text(json::String(std::string(std::size_t{2} << 20, 'x')));
  // 2 << 20 is 2,097,152 bytes of 'x', sent as a host reply's success value. The limit is passed
  // to write unchanged. The test that leaves it out shows such a write stays blocked until the
  // stop releases it.
  return sidecar.write(BrokerMessage{BrokerMessage::HostReply{contract::broker::kProtocolVersion, "host-1",
                                                              BrokerResult::success(std::move(text))}},
                       limit);
}

// A small frame that cannot be sent while another writer holds the input mid-frame.
Result<void> write_event(Sidecar& sidecar, std::optional<std::chrono::milliseconds> limit) {
  return sidecar.write(
      BrokerMessage{BrokerMessage::Event{contract::broker::kProtocolVersion, "test:event", json::Array{}}}, limit);
}

// Kills the group when the test leaves early, so that no writer stays stuck and the test can end.
struct KillGroupOnExit {
  // The process group of the service under test.
  pid_t group;
  // A negative pid sends SIGKILL to the whole group. If the group is already gone, kill simply
  // fails and the result is ignored.
  ~KillGroupOnExit() { ::kill(-group, SIGKILL); }
};

// Waits at most kPatience, so a hung future fails the assertion instead of hanging the test run.
template <class T> bool finishes(std::future<T>& pending) {
  return pending.wait_for(kPatience) == std::future_status::ready;
}

TEST(SidecarStop, ReachesItsSignalsWhileAWriterIsStuckInAFrame) {
  Workspace workspace(fixture("stops-reading.mjs"));
  auto probe = std::make_shared<Probe>();
  // The futures are declared before the guard, so on an early return the guard's destructor runs
  // first. It kills the group, which unblocks the writers before these futures' destructors wait
  // on their async threads.
  std::future<Result<void>> stuck, limited;
  std::future<void> page_load, stopped;
  auto sidecar = start(workspace, *probe, std::nullopt, StopTimes{300ms, 300ms, 10ms});
  ASSERT_TRUE(sidecar);
  const pid_t group = sidecar->process_group();
  KillGroupOnExit guard{group};
  ASSERT_TRUE(probe->wait_channel("test:ready"));

  // Without a limit, this write fills the pipe and then blocks in the middle of its frame, because
  // the fixture stops reading.
  stuck = std::async(std::launch::async, [sidecar] { return write_large_reply(*sidecar); });
  // From here on the writer holds the input in the middle of its frame.
  ASSERT_TRUE(probe->wait_channel("test:stalled"));

  // Writes with a limit, as the main thread's are, give up instead of waiting for it.
  limited = std::async(std::launch::async, [sidecar] { return write_event(*sidecar, 100ms); });
  // Resetting the review document must also come back while the input is held; the test requires
  // it to finish within kPatience.
  page_load = std::async(std::launch::async, [sidecar] { sidecar->reset_review_document(); });
  ASSERT_TRUE(finishes(limited));
  // A write whose limit runs out fails with kServiceDisconnected, not kServiceStopped.
  EXPECT_EQ(limited.get().error(), kServiceDisconnected);
  ASSERT_TRUE(finishes(page_load));

  // Run on its own thread, so a stop that waits behind the stuck writer fails the assertion
  // instead of blocking the test.
  stopped = std::async(std::launch::async, [sidecar] { sidecar->stop(); });
  ASSERT_TRUE(finishes(stopped));
  ASSERT_TRUE(finishes(stuck));
  const auto written = stuck.get();
  ASSERT_FALSE(written);
  // The stop releases the stuck writer with kServiceStopped.
  EXPECT_EQ(written.error(), kServiceStopped);
  // The stop went through its signals and reaped the service itself.
  // The service ignores SIGTERM and reads nothing more, so only the stop's SIGKILL ended it.
  EXPECT_EQ(::kill(group, 0), -1);
  EXPECT_TRUE(group_gone(group));
  EXPECT_EQ(sidecar->state(), Sidecar::State::Stopping);
}

// A frame cut short by the limit would corrupt the stream, so the input is closed for good after it.
TEST(SidecarService, AFrameCutShortByItsLimitClosesTheInput) {
  // The limited write runs out partway through its frame. The next write, even without a limit, is
  // refused at once with kServiceStopped, because the input stays closed.
  Workspace workspace(fixture("stops-reading.mjs"));
  auto probe = std::make_shared<Probe>();
  std::future<Result<void>> limited;
  auto sidecar = start(workspace, *probe, std::nullopt, StopTimes{300ms, 300ms, 10ms});
  ASSERT_TRUE(sidecar);
  const pid_t group = sidecar->process_group();
  KillGroupOnExit guard{group};
  ASSERT_TRUE(probe->wait_channel("test:ready"));

  limited = std::async(std::launch::async, [sidecar] { return write_large_reply(*sidecar, 300ms); });
  ASSERT_TRUE(finishes(limited));
  const auto written = limited.get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kServiceDisconnected);
  const auto next = write_event(*sidecar, std::nullopt);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kServiceStopped);
  // The stop still ends the group, even though the input was already closed by the cut-short
  // frame.
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));
}

TEST(SidecarStop, ServiceLeavingInTimeGetsNoSignalButItsLeftoversAreEnded) {
  // The fixture starts a grandchild that ignores SIGTERM and reports its pid as the first argument
  // of test:grandchild.
  Workspace workspace(fixture("grandchild.mjs"));
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  const auto event = probe->wait_channel("test:grandchild");
  ASSERT_TRUE(event.has_value());
  const auto grandchild = static_cast<pid_t>(std::get<BrokerMessage::Event>(event->kind).args.at(0).as_int64());
  // The grandchild is in the service's group, so a signal sent to the group reaches it too.
  ASSERT_EQ(::getpgid(grandchild), sidecar->process_group());

  const pid_t group = sidecar->process_group();
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));  // the grandchild ignored SIGTERM, so this took SIGKILL
  // An empty log shows the service itself got no signal: it left in time once its input was
  // closed.
  EXPECT_EQ(workspace.read_profile_file("signals.log"), "");
  EXPECT_EQ(probe->hook_calls(), 0);
}

TEST(SidecarStop, ReleasingTheLastHandleStopsTheService) {
  // Dropping the last handle must do what stop() does: the group dies, the reader ends, and no
  // hook call follows.
  Workspace workspace(real_service());
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(round_trip(*sidecar, "page-1", "desktop:diagnostics:list").status, Status::Answered);
  const pid_t group = sidecar->process_group();
  sidecar.reset();
  EXPECT_TRUE(group_gone(group));
  EXPECT_TRUE(probe->wait_reader_done());
  EXPECT_EQ(probe->hook_calls(), 0);
}

// --- the shipped service's own side of the protocol ---

TEST(SidecarService, MatchesHostRepliesByIdAndSendsEventsBeforeItsReply) {
  // The handler replies to host calls from the driver fixture. native:refused is answered at once
  // with a failure; all other calls are held until two have arrived, then answered in reverse
  // order.
  Workspace workspace(fixture("driver.mjs"));
  auto probe = std::make_shared<Probe>();
  // Answers the two host-calls of "test:ask-host" in the opposite order of their arrival.
  std::vector<std::string> held;
  // `held` is captured by reference. It stays valid only because wait_reader_done at the end shows
  // the reader no longer runs this handler.
  probe->on_message = [&held](const std::shared_ptr<Sidecar>& sidecar, const BrokerMessage& message) {
    const auto* call = std::get_if<BrokerMessage::HostCall>(&message.kind);
    if (call == nullptr) return;
    if (call->channel == "native:refused") {
      sidecar->reply(call->id, BrokerResult::failure("The host refused."));
      return;
    }
    held.push_back(call->id);
    // The first held call only waits here; the second one triggers both replies.
    if (held.size() < 2) return;
    sidecar->reply(held[1], BrokerResult::success("second"));
    sidecar->reply(held[0], BrokerResult::success("first"));
  };
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);

  const auto asked = round_trip(*sidecar, "page-1", "test:ask-host");
  ASSERT_EQ(asked.status, Status::Answered);
  // Although the host answered the second call first, the result is ["first","second"], so the
  // service matched the replies by id.
  EXPECT_EQ(success_value(asked), json::Value(json::Array{"first", "second"}));

  // A host failure comes back as the invoke's failure, carrying the host's error text.
  const auto refused = round_trip(*sidecar, "page-2", "test:ask-host-failing");
  ASSERT_NE(failure_of(refused), nullptr);
  EXPECT_EQ(failure_of(refused)->error, "The host refused.");

  // The channels list builds up across the round trips. native:first and native:second come from
  // ask-host, native:refused from the failing ask, and desktop:state-changed from announce.
  const auto announced = round_trip(*sidecar, "page-3", "test:announce");
  EXPECT_EQ(success_value(announced), json::Value("announced"));
  // Dispatched before the reply was read.
  EXPECT_EQ(probe->channels(), (std::vector<std::string>{"native:first", "native:second", "native:refused",
                                                         "desktop:state-changed"}));

  // When the fixture throws, the failure carries its message and no code.
  const auto thrown = round_trip(*sidecar, "page-4", "test:refuse");
  ASSERT_NE(failure_of(thrown), nullptr);
  EXPECT_EQ(failure_of(thrown)->error, "The fixture refused.");
  EXPECT_FALSE(failure_of(thrown)->code.has_value());

  const pid_t group = sidecar->process_group();
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));
  EXPECT_TRUE(probe->wait_reader_done());  // `held` is no longer touched
  EXPECT_EQ(probe->hook_calls(), 0);
}

TEST(SidecarService, CancelAnswersTheWaitingInvokeOnceAndKeepsServing) {
  Workspace workspace(fixture("driver.mjs"));
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);

  auto waiting = enqueue(*sidecar, "page-1");
  // The wait-forever channel never answers on its own, so only the cancel below can settle page-1.
  ASSERT_TRUE(waiting && send_invoke(*sidecar, "page-1", "test:wait-forever"));
  ASSERT_TRUE(sidecar->write(BrokerMessage{BrokerMessage::Cancel{1, "page-1"}}));
  const auto cancelled = waiting->wait_for(kPatience);
  ASSERT_EQ(cancelled.status, Status::Answered);
  const auto* failure = failure_of(cancelled);
  ASSERT_NE(failure, nullptr);
  ASSERT_TRUE(failure->problem.has_value());
  // The cancelled invoke is answered exactly once, as a failure whose problem kind is "cancelled".
  EXPECT_EQ(failure->problem->kind, std::optional<std::string>("cancelled"));

  // The links and page loads it was told about reach its state.
  ASSERT_TRUE(round_trip(*sidecar, "page-2", "test:set-review", json::Array{"doc"}).answer);
  sidecar->reset_review_document();
  ASSERT_TRUE(sidecar->write(BrokerMessage{BrokerMessage::ProjectLink{1, "quillmere://open?project=a"}}));
  const auto state = round_trip(*sidecar, "page-3", "test:state");
  ASSERT_EQ(state.status, Status::Answered);
  json::Object expected;
  expected["projectLink"] = "quillmere://open?project=a";
  expected["reviewDocument"] = nullptr;
  EXPECT_EQ(success_value(state), json::Value(expected));

  const pid_t group = sidecar->process_group();
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));
}

TEST(SidecarService, ReleasedWaitersWakeAtOnceAndALateReplyIsDropped) {
  // release_requests closes every waiter without stopping the service. A reply that arrives later
  // for a released id is dropped, and the service goes on answering.
  Workspace workspace(fixture("driver.mjs"));
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  std::vector<ReplyReceiver> waiters;
  for (const char* id : {"page-1", "page-2", "page-3"}) {
    auto receiver = enqueue(*sidecar, id);
    ASSERT_TRUE(receiver && send_invoke(*sidecar, id, "test:wait-forever"));
    waiters.push_back(std::move(*receiver));
  }
  // All three invokes are still pending in the service when their receivers are closed.
  sidecar->release_requests();
  for (auto& waiter : waiters) EXPECT_EQ(waiter.wait_for(kPatience).status, Status::Closed);
  // The cancel makes the service answer page-2 now; nobody waits for it any more.
  ASSERT_TRUE(sidecar->write(BrokerMessage{BrokerMessage::Cancel{1, "page-2"}}));
  // The late answer to page-2 caused no incident: new invokes are still answered and the state
  // stays Running.
  EXPECT_EQ(round_trip(*sidecar, "page-4", "desktop:diagnostics:list").status, Status::Answered);
  EXPECT_EQ(sidecar->state(), Sidecar::State::Running);

  const pid_t group = sidecar->process_group();
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));
}

TEST(SidecarService, ConcurrentWritersNeverMixTheirFrames) {
  // Four threads each make ten round trips, all carrying a 200 KiB argument, so each frame is
  // written in several pieces. 4 × 10 = 40 answers and a Running state show that no two frames
  // were interleaved on the pipe.
  Workspace workspace(real_service());
  auto probe = std::make_shared<Probe>();
  auto sidecar = start(workspace, *probe);
  ASSERT_TRUE(sidecar);
  // Large enough that a frame takes several pipe writes.
  const std::string filler(200 * 1024, 'q');
  std::atomic<int> answered{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = "page-" + std::to_string(t) + "-" + std::to_string(i);
        // Only Answered counts; any Closed receiver would leave the total below 40.
        if (round_trip(*sidecar, id, "desktop:diagnostics:list", json::Array{filler.c_str()}).status ==
            Status::Answered) {
          answered += 1;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_EQ(sidecar->state(), Sidecar::State::Running);

  const pid_t group = sidecar->process_group();
  sidecar->stop();
  EXPECT_TRUE(group_gone(group));
}

}  // namespace
}  // namespace qm::sidecar
