// Native Pan in the real application on the real Astro test site, opened by the real service: the
// service binds a plan for the Card call on the Pan page to the shell page's Pan lease, the Play
// brings that page into the live frame and answers once, the first inspect measures the card's
// root element, the stage commands that could edit the page are held back while the camera moves,
// a reload leaves the binding stale, and a lease that ends takes its pending Pan Play with it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "frame/inspection/commands.h"
#include "frame/inspection/hand.h"
#include "frame/inspection/opening.h"
#include "frame/navigation.h"
#include "frame/surface.h"
#include "service_shell.h"
#include "stage/stage.h"
#include "stage_frame_gui.h"

namespace qm::gui_test {
namespace {

namespace hand = frame::inspection::hand;

class StageHandGui : public StageFrameGui {
 public:
  shell::Wiring wiring() override { return GuiServiceShell::with_service(); }
  void TearDown() override {
    if (app_) stop_service(*app_);
    StageFrameGui::TearDown();
  }

  // The test site's copy is the admitted project, so that the page's source files lie inside it.
  void admit_copy() {
    root_ = site_->root().string();
    surface_->observe_state(json::Object{
        {"project", json::Object{{"root", root_}}}, {"phase", "running"}, {"url", site_->origin() + "/"}});
  }

  // The plan for the one Card call of the Pan page, as the service sends it. The page's markers
  // carry the same call; the card's root element is where the development server's annotation
  // places it in Card.astro.
  json::Value plan(const std::string& id) const {
    const std::string revision = [] {
      std::string r;
      for (int i = 0; i < 4; ++i) r += "0123456789abcdef";
      return r;
    }();
    return json::Object{
        {"id", id},
        {"sessionId", "pan-session"},
        {"revision", "pan-revision"},
        {"caller", json::Object{{"file", root_ + "/src/pages/stage/pan.astro"},
                                {"revision", revision},
                                {"location", "component:Card:1"}}},
        {"island", json::Object{{"file", root_ + "/src/components/Card.astro"},
                                {"tag", "article"},
                                {"locations", json::Array{"6:24"}}}}};
  }
  // The service's host-call, as the page's remote control asks for it.
  std::string open_call(const std::string& page, const std::string& id) const {
    return R"(["host-call", "native:open-stage-hand", [)" + json::write(json::Value(root_)) + ", " +
           json::write(json::Value(page)) + ", " + json::write(plan(id)) + "]]";
  }

  std::string stage_invoke(const std::string& channel, const std::string& args) {
    return eval(post_script("{command: 'stage_invoke', channel: '" + channel + "', args: " + args + "}"));
  }

  // The answer of "frame:stage-inspect" on the lease, {"ok":...} or {"error":...}; sent again while
  // it is null, as it is while the page loads.
  json::Value inspect(const std::string& id) {
    std::string inspected;
    EXPECT_TRUE(wait([&] {
      inspected = command("frame:stage-inspect", "['" + id + "']");
      return inspected != R"({"ok":null})";
    }));
    const auto reply = json::read(inspected);
    EXPECT_TRUE(reply) << inspected;
    return reply ? *reply : json::Value(nullptr);
  }
  // The card's root element as the page itself lays it out, in page CSS pixels.
  json::Value card(const shell::Webview& view) {
    const auto rect = json::read(eval(view,
        "const r = document.querySelector('article.card').getBoundingClientRect();"
        " return {x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height}"));
    EXPECT_TRUE(rect);
    return rect ? *rect : json::Value(nullptr);
  }
  // The Pan scene of the plan: the one layerless island at `bounds`.
  std::string scene(const json::Value& bounds) {
    return stage_invoke("stage:scene", "[{sessionId: 'pan-session', revision: 'pan-revision', islands: [{id: "
                                       "'layerless-1', frameId: 'layerless-1', bounds: " + json::write(bounds) +
                                           ", layers: []}]}]");
  }

  std::optional<hand::Binding> binding() {
    return *surface_->lease().with(
        [](std::optional<frame::inspection::Lease>& l) { return l ? l->hand : std::nullopt; });
  }
  // The live frame: its webview, the page it was sent to, its Play flag, and its stage document's
  // generation and finished page.
  struct Frame {
    std::shared_ptr<shell::Webview> view;
    std::string location;
    bool play = false;
    std::uint64_t generation = 0;
    std::string finished;
  };
  Frame frame() {
    return surface_->live()
        .with([](std::optional<frame::Live>& l) {
          if (!l) return Frame{};
          return *l->stage_document->with([&](frame::StageDocument& d) {
            return Frame{l->webview, l->location.href, l->play_mode, d.generation,
                         d.finished_url ? d.finished_url->href : std::string()};
          });
        })
        .value_or(Frame{});
  }

  static std::string refused(std::string_view sentence) { return R"({"error":")" + std::string(sentence) + "\"}"; }

  std::string root_;
};

constexpr const char* kLease = "5a1c9e3b-7d2f-4e60-8b14-c3a5f7e9d2b1";
constexpr const char* kSecondLease = "6b2d0f4c-8e30-4f71-9c25-d4b608fae3c2";

TEST_F(StageHandGui, TheServiceOpensPanAndTheGateHoldsTheMeasuredCardUntilTheLeaseEnds) {
  admit_copy();
  const std::string page = site_->origin() + "/stage/pan/";
  const std::string lease = std::string("['") + kLease + "']";
  ASSERT_EQ(command("frame:stage-begin", std::string("['") + kLease + "', 390, 'hand']"), R"({"ok":null})");

  // The page is compiled before the Play asks for it, which has it load well within its watchdog
  // on a busy machine.
  ASSERT_TRUE(site_->serves("/stage/pan/")) << site_->log();

  // The service opens Pan: the Play brings the page into the live frame and then answers.
  EXPECT_EQ(remote(*this, open_call(page, kLease)), R"({"ok":null})") << site_->log();
  const auto bound = binding();
  ASSERT_TRUE(bound);
  EXPECT_FALSE(bound->measurement);
  EXPECT_EQ(bound->url.href, page);
  const Frame shown = frame();
  ASSERT_TRUE(shown.view);
  EXPECT_TRUE(shown.play);
  EXPECT_EQ(shown.location, page);
  EXPECT_EQ(shown.finished, page);
  EXPECT_EQ(shown.view->url(), page);

  // The first inspect measures the card's root element on the page's document. (Should the
  // development server reload the page meanwhile, the inspect answers null while it loads and is
  // sent again: nothing was measured yet, so the new document is the one measured.) The probe
  // measures a page only once its load is complete, which on a busy machine can come a moment after
  // the Play has answered (the development server's scripts are still loading): the test measures
  // once the page's load is complete.
  ASSERT_TRUE(wait([&] { return eval(*shown.view, "return document.readyState") == "\"complete\""; }));
  const json::Value reply = inspect(kLease);
  ASSERT_TRUE(reply.is_object() && reply.as_object().contains("ok")) << json::write(reply);
  const json::Value& ok = reply.at("ok");
  EXPECT_FALSE(ok.as_object().contains("measuredHand")) << json::write(ok);
  EXPECT_EQ(ok.at("islands"), json::Value(json::Array{}));
  const json::Value wide = card(*shown.view);
  EXPECT_EQ(json::write(ok.at("hand"), json::KeyOrder::Sorted),
            json::write(json::Object{{"id", kLease}, {"sessionId", "pan-session"}, {"revision", "pan-revision"},
                                     {"bounds", wide}},
                        json::KeyOrder::Sorted));
  const auto measured = binding();
  ASSERT_TRUE(measured && measured->measurement);
  EXPECT_EQ(measured->measurement->bounds, contract::frame::HostRect::deserialize(wide).value());
  EXPECT_EQ(measured->measurement->generation, frame().generation);
  EXPECT_EQ(measured->measurement->label, shown.view->label());

  // What could draw on the page is held back.
  const auto stage = app_->state<stage::Stage>();
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage_invoke("stage:draw-target", R"([{islandId: "layerless-1", groupId: "objects"}])"),
            refused(hand::opening::kParkOutside));

  // The stage shows the measured card as its one layerless island, with the live page under it:
  // the frame takes its pose once the (empty) mask is in. A drop on the card finds the island; one
  // on empty board space over the live page lands outside; one beside the page stays empty.
  const std::string at = std::string("['") + kLease + "', ";
  const std::string pose = at + "{bounds: {x: 0, y: 64, width: 400, height: 500}, camera: {x: 0, y: 0, scale: 1}}]";
  EXPECT_EQ(command("frame:stage-place", pose), R"({"ok":null})");
  EXPECT_EQ(command("frame:stage-objects", at + "[]]"), R"({"ok":true})");
  ASSERT_TRUE(wait([&] { return clip_visible(*shown.view); }));
  // Placed again now that the mask is in, the frame answers that the Pan clip shows.
  EXPECT_EQ(command("frame:stage-place", pose), R"({"ok":true})");
  EXPECT_EQ(scene(wide), R"({"ok":null})");
  EXPECT_EQ(stage_invoke("stage:place", "[{bounds: {x: 0, y: 64, width: 800, height: 600}, occluders: []}]"),
            R"({"ok":null})");
  const double card_middle = 64 + wide.at("y").to_number<double>() + wide.at("height").to_number<double>() / 2;
  const std::tuple<double, double, std::string> drops[] = {
      {200, card_middle, "island"},
      {200, 500, "outside"},  // in the frame's clip (0, 64, 400 x 500), off the card
      {600, 300, "empty"},    // right of the clip
      {200, 620, "empty"},    // below it
  };
  for (const auto& [x, y, kind] : drops) {
    const auto dropped = json::read(stage_invoke(
        "stage:drop-hit", "[{sessionId: 'pan-session', revision: 'pan-revision', point: {x: " + std::to_string(x) +
                              ", y: " + std::to_string(y) + "}}]"));
    ASSERT_TRUE(dropped && dropped->as_object().contains("ok")) << x << "," << y;
    EXPECT_EQ(dropped->at("ok").at("kind"), json::Value(kind)) << x << "," << y;
  }

  // Shown at the lease's width the page lays the card out anew: an inspect of the same document
  // measures it again, and from then on only a scene at the new rectangle passes.
  ASSERT_TRUE(wait([&] { return eval(*shown.view, "return innerWidth") == "390"; }));
  const json::Value again = inspect(kLease);
  ASSERT_TRUE(again.is_object() && again.as_object().contains("ok")) << json::write(again);
  const json::Value narrow = card(*shown.view);
  EXPECT_NE(narrow, wide);
  EXPECT_EQ(again.at("ok").at("hand").at("bounds"), narrow);
  const auto remeasured = binding();
  ASSERT_TRUE(remeasured && remeasured->measurement);
  EXPECT_EQ(remeasured->measurement->bounds, contract::frame::HostRect::deserialize(narrow).value());
  EXPECT_EQ(remeasured->measurement->generation, measured->measurement->generation);
  EXPECT_EQ(scene(wide), refused(hand::opening::kParkOutside));
  EXPECT_EQ(scene(narrow), R"({"ok":null})");

  // The camera moves.
  EXPECT_EQ(stage_invoke("stage:camera", "[{x: 12, y: 0, scale: 1}]"), R"({"ok":null})");
  EXPECT_EQ(*stage->engine().with([](stage::Engine& e) { return e.camera.x; }), 12.0);

  // A reload: the frame hides and the shell page hears that the measured hand is gone; the binding
  // belongs to a document that is gone, which the next inspect reports and the gate keeps to.
  eval("window.retired = []; window.addEventListener('quillmere:host-event', (e) => { if (e.detail.channel === "
       "'stage:hand-retired') window.retired.push(e.detail.args); }); return 1");
  EXPECT_EQ(eval(*shown.view, "setTimeout(() => location.reload()); return 1"), "1");
  ASSERT_TRUE(wait([&] {
    const Frame now = frame();
    return now.generation > measured->measurement->generation && now.finished == page;
  }));
  EXPECT_EQ(inspect(kLease), *json::read(refused(hand::kReopen)));
  EXPECT_EQ(stage_invoke("stage:camera", "[{x: 30, y: 0, scale: 1}]"), refused(hand::kReopen));
  EXPECT_EQ(*stage->engine().with([](stage::Engine& e) { return e.camera.x; }), 12.0);
  EXPECT_EQ(eval("return window.retired"), std::string(R"([[{"id":")") + kLease + R"("}]])");
  EXPECT_FALSE(clip_visible(*shown.view));  // a Pan lease's mask is not put back on the new document
  EXPECT_NE(command("frame:stage-end", lease).find(R"({"ok":)"), std::string::npos);
  EXPECT_FALSE(binding());

  // A second lease's Pan Play, of another page, is still loading when the lease ends: the service
  // hears that it was cancelled. The lease ends on the first turn of the main loop after the Play
  // has sent the frame to that page, so the page cannot have finished loading by then.
  const std::string about = site_->origin() + "/about/";
  ASSERT_EQ(command("frame:stage-begin", std::string("['") + kSecondLease + "', 390, 'hand']"), R"({"ok":null})");
  eval("window.answers = []; window.webkit.messageHandlers.quillmereHost.postMessage({command: 'host_invoke', "
       "channel: 'desktop:state', args: " + open_call(about, kSecondLease) + "})"
       ".then((v) => window.answers.push({ok: v}), (e) => window.answers.push({error: e.message})); return 1");
  bool ended = false;
  ASSERT_TRUE(wait([&] {
    if (ended) return true;
    if (frame().location != about) return false;
    const frame::JsonCompletionSlot slot([](Result<json::Value>) {});
    const auto args = json::read(std::string(R"([")") + kSecondLease + R"("])")->as_array();
    if (auto failed = surface_->stage_frame_on_main("frame:stage-end", args, slot)) {
      frame::inspection::complete(slot, fail(std::move(*failed)));
    }
    return ended = true;
  }));
  ASSERT_TRUE(wait([&] { return eval("return window.answers.length") != "0"; }));
  EXPECT_EQ(eval("return window.answers"), "[" + refused(frame::navigation::kPanCancelled) + "]");

  // Each opening was answered once.
  const auto seen = json::read(remote(*this, R"(["seen"])"));
  ASSERT_TRUE(seen && seen->as_object().contains("ok"));
  EXPECT_EQ(seen->at("ok").at("hostReplies").as_array().size(), 2u);
}

}  // namespace
}  // namespace qm::gui_test
