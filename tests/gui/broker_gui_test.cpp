// The real shell page, the real router and dispatcher and a real service process: the page steers
// the routing fixture service through "desktop:state".
#include <gtest/gtest-spi.h>

#include <atomic>
#include <functional>

#include "broker/receive.h"
#include "service_shell.h"

namespace qm::gui_test {
namespace {

using namespace std::chrono_literals;

class GuiBroker : public GuiServiceShell {};

TEST_F(GuiBroker, PageRequestsEventsAndHostCallsGoThroughTheService) {
  ASSERT_NO_FATAL_FAILURE(start(with_service()));
  // An invoke answered by the service.
  EXPECT_EQ(remote(R"(["echo", 1, "é"])"), R"({"ok":[1,"é"]})");
  EXPECT_EQ(eval(post_script(R"({command: "host_invoke", channel: "cloud:state"})")),
            R"({"error":"The local Desktop service does not offer this operation."})");

  // Events reach the page once it has subscribed, and not before.
  eval("window.__heard = []; window.addEventListener('quillmere:host-event', e => "
       "{ if (e.detail.channel === 'agency-branding:changed') window.__heard.push(e.detail); }); return null");
  EXPECT_EQ(remote(R"(["emit", "agency-branding:changed", [1]])"), R"({"ok":null})");
  EXPECT_EQ(eval(post_script(R"({command: "host_subscribe", channel: "agency-branding:changed"})")), R"({"ok":null})");
  EXPECT_EQ(remote(R"(["emit", "agency-branding:changed", [2]])"), R"({"ok":null})");
  pump_until([&] { return eval("return window.__heard.length") != "0"; });
  // Let anything else that was (wrongly) sent arrive before looking.
  EXPECT_EQ(remote(R"(["echo"])"), R"({"ok":[]})");
  EXPECT_EQ(eval("return window.__heard"), R"([{"args":[2],"channel":"agency-branding:changed"}])");

  // The page's own API, from the embedded bundle, reaches the service and hears its events.
  EXPECT_EQ(eval("return await window.desktopDiagnostics.list()"), "[]");
  eval("window.desktopDiagnostics.onDiagnostic((d) => { window.__diagnostic = d; }); return null");
  // The listener's subscription was posted before the next request, so it is in place when the
  // service's event comes.
  EXPECT_EQ(remote(R"(["emit", "desktop:diagnostics:changed", [{"id": "d-1"}]])"), R"({"ok":null})");
  pump_until([&] { return eval("return window.__diagnostic !== undefined") == "true"; });
  EXPECT_EQ(eval("return window.__diagnostic"), R"({"id":"d-1"})");

  // A host-call is answered once: the service's promise settles with the native answer.
  EXPECT_EQ(remote(R"(["host-call", "native:consume-project-drop", []])"), R"({"ok":null})");
  EXPECT_EQ(remote(R"(["host-call", "native:nothing", []])"),
            R"({"error":"This native Desktop operation is not available."})");

  // A request that times out is cancelled at the service with its own id.
  EXPECT_EQ(eval(post_script(R"({command: "host_invoke", channel: "desktop:git-poc:prepare"})")),
            R"({"error":"The local Desktop service did not answer the request."})");
  const std::string seen_text = remote(R"(["seen"])");
  const auto seen = json::read(seen_text);
  ASSERT_TRUE(seen && seen->is_object() && seen->get_object().contains("ok")) << seen_text;
  const auto& record = seen->at("ok");
  const auto& invokes = record.at("invokes").as_array();
  std::string prepare_id;
  for (const auto& invoke : invokes) {
    if (invoke.at("channel") == json::Value("desktop:git-poc:prepare")) prepare_id = invoke.at("id").as_string().c_str();
  }
  EXPECT_EQ(record.at("cancels"), json::Value(json::Array{json::String(prepare_id)}));
}

// A start that fails ends the test there, with its reason; the service it began is stopped as after
// any test. The test never goes on against a shell that is not there, where it would wait for a
// page that does not come or read the answers of one still loading.
struct FailedStart {
  const char* name;
  std::function<void(shell::Wiring&)> spoil;
  const char* reason;  // part of the failure's message
};

void PrintTo(const FailedStart& start, std::ostream* out) { *out << start.name; }

class GuiBrokerFailedStart : public GuiBroker, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(GuiBrokerFailedStart, EndsTheTestWithItsReason) {
  shell::Wiring wiring = with_service();
  GetParam().spoil(wiring);
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    start(wiring);
  }
  // Fatal, so that the test stops, and with the reason among the messages.
  ASSERT_GT(failures.size(), 0);
  std::string messages;
  for (int i = 0; i < failures.size(); ++i) {
    EXPECT_TRUE(failures.GetTestPartResult(i).fatally_failed());
    messages += failures.GetTestPartResult(i).message();
  }
  EXPECT_NE(messages.find(GetParam().reason), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, GuiBrokerFailedStart,
    ::testing::Values(
        FailedStart{"TheServiceDoesNotStart",
                    [](shell::Wiring& wiring) {
                      using Started = Result<std::shared_ptr<shell::DesktopService>>;
                      wiring.start_service = [](shell::ServiceLaunch) -> Started {
                        return fail(std::string("The local Desktop service could not start."));
                      };
                    },
                    "The local Desktop service could not start."},
        // The page's quit guard is refused, so the page shows its failure banner and the start-up
        // watch lays the recovery view over it, which shows the window as a presented shell would.
        FailedStart{"ThePageShowsTheRecovery", refuse_quit_guard, "the recovery view is shown"}),
    [](const ::testing::TestParamInfo<FailedStart>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qm::gui_test
