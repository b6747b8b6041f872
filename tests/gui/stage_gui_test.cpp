// The drawing stage behind the real page bridge: the shell page's stage commands reach the stage,
// the stage's events reach the page, and a subframe's forged command reaches nothing.
#include "gui_fixture.h"
#include "canvas/input.h"
#include "qm/stage.h"
#include "stage/stage.h"

namespace qm::gui_test {
namespace {

// The scene for stage:scene: one island "a" with one objects layer "l" holding rectangle "d1", so
// the selection sent next names a drawing that exists.
constexpr const char* kScene =
    R"({sessionId: "s1", revision: "r1", islands: [{id: "a", frameId: "f", bounds: {x: 0, y: 0, width: 300, height: 300},
        layers: [{id: "l", name: "Objects 1", kind: "objects", level: 0,
                  drawings: [{kind: "rectangle", id: "d1", x: 10, y: 10, width: 50, height: 50}]}]}]})";

// Builds the page script that posts one stage command through the page bridge; the caller runs it
// with eval and reads back {"ok":value} or {"error":sentence}.
std::string stage_invoke(const std::string& channel, const std::string& args) {
  return post_script("{command: 'stage_invoke', channel: '" + channel + "', args: " + args + "}");
}

TEST_F(GuiShell, StageCommandsFromTheShellPageReachTheStageAndItsEventsReachThePage) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto stage = app_->state<stage::Stage>();
  ASSERT_NE(stage, nullptr);
  // Records every host event on a "stage:" channel in window.stageEvents; it has to be listening
  // before the Escape below, or the selection change would go unheard.
  eval("window.stageEvents = []; window.addEventListener('quillmere:host-event', "
       "(e) => { if (e.detail.channel.startsWith('stage:')) window.stageEvents.push(e.detail); }); return true");
  EXPECT_EQ(eval(stage_invoke("stage:scene", std::string("[") + kScene + "]")), R"({"ok":null})");
  EXPECT_EQ(eval(stage_invoke("stage:select", R"([{islandId: "a", groupId: "l", drawingId: "d1"}])")), R"({"ok":null})");
  // An unknown tool name is answered with the error sentence, not ignored.
  EXPECT_EQ(eval(stage_invoke("stage:tool", R"(["crayon"])")), R"({"error":"Invalid native stage arguments."})");
  // The select command reached the engine itself: its selection is now set.
  EXPECT_EQ(*stage->engine().with([](stage::Engine& e) { return e.selection.has_value(); }), true);

  // Escape clears the selection; the page hears of it.
  qm_stage* handle = stage->new_handle();
  // The Escape key goes in through a handle of its own, released straight after; the page hears of
  // the change later, hence the wait on the event count.
  qm_stage_key(handle, canvas::engine::input::kKeyEscape, true, false, false, false);
  qm_stage_release(handle);
  eval_until(*app_->webview(shell::kShellWebviewLabel), "return window.stageEvents.length", "1");
  EXPECT_EQ(eval("return window.stageEvents"),
            R"([{"args":[{"revision":"r1","selection":null,"sessionId":"s1"}],"channel":"stage:selection-changed"}])");
}

TEST_F(GuiShell, AStageCommandFromASubframeReachesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto stage = app_->state<stage::Stage>();
  ASSERT_NE(stage, nullptr);
  // Inside a subframe the script tries two routes: the bridge's request event on the subframe's
  // document, and the host message handler called directly; only the direct call reports back.
  const std::string result = eval(R"JS(
    const frame = document.createElement('iframe'); frame.src = '/vremo.html';
    await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
    const w = frame.contentWindow;
    const body = JSON.stringify({command: 'stage_invoke', channel: 'stage:camera', args: [{x: 77, y: 0, scale: 1}]});
    w.document.dispatchEvent(new w.CustomEvent('quillmere-bridge:request', {detail: '1 ' + body}));
    let direct = 'none';
    try { await w.webkit.messageHandlers.quillmereHost.postMessage(JSON.parse(body)); direct = 'answered'; }
    catch (e) { direct = 'refused'; }
    return direct;
  )JS");
  // The direct post from the subframe is rejected.
  EXPECT_EQ(result, "\"refused\"");
  // The main frame's request comes after the forged one: the camera is still at rest.
  const std::string state = eval(stage_invoke("stage:state", "[]"));
  // Had either forged command got through, the camera's x would read 77; the state the page gets
  // and the engine both still show 0.
  EXPECT_NE(state.find(R"("camera":{"scale":1,"x":0,"y":0})"), std::string::npos) << state;
  EXPECT_EQ(*stage->engine().with([](stage::Engine& e) { return e.camera.x; }), 0.0);
}

}  // namespace
}  // namespace qm::gui_test
