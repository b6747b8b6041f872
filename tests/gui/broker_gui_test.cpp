// The real shell page, the real router and dispatcher and a real service process: the page steers
// the routing fixture service through "desktop:state".
#include <atomic>

#include "broker/receive.h"
#include "service_shell.h"

namespace qm::gui_test {
namespace {

using namespace std::chrono_literals;

class GuiBroker : public GuiServiceShell {};

TEST_F(GuiBroker, PageRequestsEventsAndHostCallsGoThroughTheService) {
  start_with_service();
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
  EXPECT_EQ(*json::read(eval("return window.__heard")), *json::read(R"([{"args":[2],"channel":"agency-branding:changed"}])"));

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
  const auto seen = json::read(remote(R"(["seen"])"));
  ASSERT_TRUE(seen);
  const auto& record = seen->at("ok");
  const auto& invokes = record.at("invokes").as_array();
  std::string prepare_id;
  for (const auto& invoke : invokes) {
    if (invoke.at("channel") == json::Value("desktop:git-poc:prepare")) prepare_id = invoke.at("id").as_string().c_str();
  }
  EXPECT_EQ(record.at("cancels"), json::Value(json::Array{json::String(prepare_id)}));
}

}  // namespace
}  // namespace qm::gui_test
