// Board Play: the four commands read strictly with one sentence per refusal, the board rectangle
// turned into a frame placement, and the board preview against the platform double: opened out of
// sight and answered once its page has loaded, placed, kept on its origin, targeted through the
// frame script runner, closed idempotently and retired when the service stops.
#include "frame/planning/planning.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission_state.h"
#include "surface_fixture.h"
#include "broker/service.h"
#include "contract/unavailable.h"
#include "double/frame.h"
#include "frame/planning/command.h"
#include "frame/surface.h"
#include "qm/frame.h"

namespace qm::frame {
namespace {

using platform_double::Frames;
using testing_support::page;

// Valid command ids. Every parsed command in the table below must carry kId.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The board page that the fixture opens and loads.
constexpr std::string_view kPage = "http://127.0.0.1:4321/design/";

// Assumes the text is a JSON array. The helpers only pass literal arrays.
json::Array args(std::string_view text) { return json::read(text)->as_array(); }

// The parsed action in a few words, or the refusal's sentence.
std::string described(const Result<command::Command>& parsed) {
  // Refusals pass their sentence through unchanged, so each table entry compares either a
  // description or the exact sentence.
  if (!parsed) return parsed.error();
  const auto& kind = parsed->action.kind;
  // The URL href is shown after normalisation, for example with a trailing slash added to a bare
  // origin.
  if (const auto* open = std::get_if<command::Action::Open>(&kind)) return "open " + open->url.href;
  if (const auto* bounds = std::get_if<command::Action::Bounds>(&kind)) {
    // Bounds are written back through `write`, so both object and array input show up as the same
    // object in key order x, y, width, height.
    return "bounds " + (bounds->bounds ? json::write(bounds->bounds->write()) : "null");
  }
  if (const auto* activity = std::get_if<command::Action::Activity>(&kind)) {
    // An activity path may be null; a reveal path below is always present.
    return "activity " + (activity->path ? json::write(command::write_path(*activity->path)) : "null");
  }
  if (const auto* reveal = std::get_if<command::Action::Reveal>(&kind)) {
    return "reveal " + json::write(command::write_path(reveal->path));
  }
  // Any other action kind is reported as close.
  return "close";
}

// Builds a path of `n` identical steps, used to test the length limit (128 accepted, 129 refused).
std::string steps(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"tag":"div","index":1})";
  return out + "]";
}

// Each case gives a channel, its arguments and either a description or the refusal sentence. The
// id is checked first on every channel. Any id that differs from the lowercase form in case, in a
// single digit, in length, in hyphen position or by a non-hex character is answered with the
// reopen sentence, even on an unknown channel. Only a well-formed id on an unknown channel gets
// the unavailable sentence. Extra or missing arguments are refused as unavailable. Bad values
// inside a well-shaped argument get the sentence for their kind.
TEST(BoardPlayCommand, EveryChannelAndEveryRefusal) {
  const std::string reopen(command::kReopen), unavailable(command::kUnavailable), owned(command::kOwnedPreview),
      bounds(command::kInvalidBounds), element(command::kChooseElement);
  // The id as a quoted JSON string, to splice into argument arrays.
  const std::string id = "\"" + std::string(kId) + "\"";
  const std::string open = "native:board-play-open", close = "native:board-play-close",
                    place = "native:board-play-bounds", target = "native:board-play-target";
  struct Case {
    std::string channel;
    std::string args;
    std::string expected;
  } cases[] = {
      // The command id comes first, whatever the channel.
      {close, "[]", reopen},
      {close, "[1]", reopen},
      {close, R"(["0F8FAD5B-D9CB-469F-A165-70867728950E"])", reopen},
      {open, R"(["0f8fad5b-d9cb-169f-a165-70867728950e","http://127.0.0.1:4321/"])", reopen},
      {place, R"(["0f8fad5b-d9cb-469f-c165-70867728950e",null])", reopen},
      {target, R"(["0f8fad5b-d9cb-469f-a165-70867728950"])", reopen},
      {target, R"(["0f8fad5bd-9cb-469f-a165-70867728950e","reveal",[]])", reopen},
      {"native:board-play-other", R"(["0f8fad5b-d9cb-469f-a165-70867728950g"])", reopen},
      {"native:board-play-other", "[" + id + "]", unavailable},
      // open
      {open, "[" + id + R"(,"http://127.0.0.1:4321/design/"])", "open http://127.0.0.1:4321/design/"},
      {open, "[" + id + R"(,"http://127.0.0.1:4321"])", "open http://127.0.0.1:4321/"},
      {open, "[" + id + R"(,"http://127.0.0.1:4321/?"])", owned},
      {open, "[" + id + R"(,"http://127.0.0.1:4321/#"])", owned},
      {open, "[" + id + R"(,"http://127.0.0.1:4321/a#b"])", owned},
      {open, "[" + id + R"(,"http://localhost:4321/"])", owned},
      {open, "[" + id + R"(,"https://127.0.0.1:4321/"])", owned},
      {open, "[" + id + R"(,"http://127.0.0.1/"])", owned},
      {open, "[" + id + R"(,"http://127.0.0.1:4321/",1])", unavailable},
      {open, "[" + id + R"(,5])", unavailable},
      {open, "[" + id + "]", unavailable},
      // close
      {close, "[" + id + "]", "close"},
      {close, "[" + id + ",null]", unavailable},
      // bounds
      {place, "[" + id + ",null]", "bounds null"},
      {place, "[" + id + R"(,{"x":0,"y":64,"width":10,"height":10}])", R"(bounds {"x":0,"y":64,"width":10,"height":10})"},
      {place, "[" + id + R"(,{"height":10,"width":0,"y":-5,"x":-7}])", R"(bounds {"x":-7,"y":-5,"width":0,"height":10})"},
      {place, "[" + id + ",[0,64,10,10]]", R"(bounds {"x":0,"y":64,"width":10,"height":10})"},
      {place, "[" + id + R"(,{"x":0,"y":64,"width":10,"height":10,"z":1}])", bounds},
      {place, "[" + id + R"(,{"x":0,"y":64,"width":10}])", bounds},
      {place, "[" + id + R"(,{"x":0,"y":64,"width":-10,"height":10}])", bounds},
      {place, "[" + id + R"(,{"x":0.5,"y":64,"width":10,"height":10}])", bounds},
      {place, "[" + id + R"(,{"x":0.0,"y":64,"width":10,"height":10}])", bounds},
      {place, "[" + id + R"(,{"x":2147483648,"y":64,"width":10,"height":10}])", bounds},
      {place, "[" + id + R"(,{"x":0,"y":64,"width":4294967296,"height":10}])", bounds},
      {place, "[" + id + ",[0,64,10]]", bounds},
      {place, "[" + id + ",[0,64,10,10,0]]", bounds},
      {place, "[" + id + ",\"0,64,10,10\"]", bounds},
      {place, "[" + id + "]", unavailable},
      {place, "[" + id + ",null,null]", unavailable},
      // target
      {target, "[" + id + R"(,"reveal",[]])", "reveal []"},
      {target, "[" + id + R"(,"reveal",[["section",2],{"index":3,"tag":"h2"}]])",
       R"(reveal [{"tag":"section","index":2},{"tag":"h2","index":3}])"},
      {target, "[" + id + R"(,"reveal",null])", element},
      {target, "[" + id + R"(,"reveal",{}])", element},
      {target, "[" + id + R"(,"activity",null])", "activity null"},
      {target, "[" + id + R"(,"activity",[{"tag":"p","index":100000}]])", R"(activity [{"tag":"p","index":100000}])"},
      {target, "[" + id + R"(,"activity",5])", element},
      {target, "[" + id + R"(,"reveal",)" + steps(128) + "]", "reveal " + steps(128)},
      {target, "[" + id + R"(,"reveal",)" + steps(129) + "]", element},
      {target, "[" + id + R"(,"reveal",[{"tag":"1a","index":1}]])", element},
      {target, "[" + id + R"(,"reveal",[{"tag":"Div","index":1}]])", element},
      {target, "[" + id + R"(,"reveal",[{"tag":"","index":1}]])", element},
      {target, "[" + id + R"(,"reveal",[{"tag":")" + std::string(65, 'a') + R"(","index":1}]])", element},
      {target, "[" + id + R"(,"reveal",[{"tag":"h1","index":0}]])", element},
      {target, "[" + id + R"(,"reveal",[{"tag":"h1","index":100001}]])", element},
      {target, "[" + id + R"(,"reveal",[{"tag":"h1","index":1,"id":"x"}]])", element},
      {target, "[" + id + R"(,"reveal",[["h1"]]])", element},
      {target, "[" + id + R"(,"Reveal",[]])", unavailable},
      {target, "[" + id + R"(,"Activity",null])", unavailable},
      {target, "[" + id + R"(,"flash",[]])", unavailable},
      {target, "[" + id + R"(,1,[]])", unavailable},
      {target, "[" + id + R"(,"reveal"])", unavailable},
  };
  // The id is compared only when parsing succeeded.
  for (const auto& c : cases) {
    const auto parsed = command::parse(c.channel, args(c.args));
    EXPECT_EQ(described(parsed), c.expected) << c.channel << " " << c.args;
    if (parsed) {
      EXPECT_EQ(parsed->id, kId);
    }
  }
}

// `placement(1000, 800)` turns board bounds into a Play placement. A zero width or height gives no
// placement at all. Otherwise the rectangle must start at x ≥ 0 and y ≥ 64 and end within 1000 by
// 800, so 64 + 736 = 800 fits, while 991 + 10 and 791 + 10 do not. Negative sizes never reach here
// because the command parser refuses them.
TEST(BoardPlayCommand, BoundsBecomeAPlayPlacementInsideTheWorkspace) {
  const std::string outside(placement::kOutsideWorkspace);
  struct Case {
    command::Bounds bounds;
    std::string expected;  // "none", "x,y,w,h", or the sentence
  } cases[] = {
      {{0, 64, 0, 10}, "none"},
      {{5, 70, 10, 0}, "none"},
      {{0, 64, 1000, 736}, "0,64,1000,736"},
      {{20, 100, 300, 200}, "20,100,300,200"},
      {{0, 63, 10, 10}, outside},
      {{-1, 64, 10, 10}, outside},
      {{991, 64, 10, 10}, outside},
      {{0, 791, 10, 10}, outside},
  };
  for (const auto& c : cases) {
    // The Result holds an optional placement: an error, empty (hide), or a rectangle.
    const auto resolved = c.bounds.placement(1000, 800);
    std::string seen;
    if (!resolved) {
      seen = resolved.error();
    } else if (!*resolved) {
      seen = "none";
    } else {
      const Placement& p = **resolved;
      seen = std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + "," + std::to_string(int(p.width)) + "," +
             std::to_string(int(p.height));
      // Board placements never crop, so the page viewport equals the frame size at scale 1 with no
      // offsets.
      EXPECT_EQ(p.viewport_width, p.width);
      EXPECT_EQ(p.viewport_height, p.height);
      EXPECT_EQ(p.scale, 1.0);
      EXPECT_EQ(p.offset_x + p.offset_y, 0.0);
    }
    EXPECT_EQ(seen, c.expected) << json::write(c.bounds.write());
  }
}

// What the commands answered, in order: the value's JSON or the sentence.
struct Answers {
  // Shared so that every copy of the callback records into the same list the test reads.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  ValueCallback callback() const {
    // Values are recorded as their JSON, so a null answer reads "null" and `true` reads "true".
    return [seen = seen](Result<json::Value> r) { seen->push_back(r ? json::write(*r) : r.error()); };
  }
  // Wraps the recording callback in a completion slot for calls that take a slot instead of a
  // callback.
  JsonCompletionSlot slot() const { return JsonCompletionSlot(callback()); }
  // Returns a copy of the answers at the moment of the call, so later answers do not change
  // earlier comparisons.
  std::vector<std::string> operator*() const { return *seen; }
};

using Strings = std::vector<std::string>;

// A frame script runner that records each run and lets the test answer it.
struct FakeRunner {
  // One recorded script run: the webview label, the URL the script expects, the operation, the
  // input as JSON, and the slot the test completes later.
  struct Run {
    std::string webview, expected, operation, input;
    JsonCompletionSlot slot;
  };
  // Shared so that the runner and the test see the same runs after the runner has been copied into
  // the planning object.
  std::shared_ptr<std::vector<Run>> runs = std::make_shared<std::vector<Run>>();
  // Never runs a script and always reports a successful start, leaving the answer to whoever
  // completes the stored slot.
  planning::FrameDom runner() const {
    return [runs = runs](const std::shared_ptr<shell::Webview>& webview, std::string_view expected,
                         std::string_view operation, const json::Value& input, JsonCompletionSlot slot) -> Result<void> {
      runs->push_back({webview->label(), std::string(expected), std::string(operation), json::write(input),
                       std::move(slot)});
      return {};
    };
  }
};

// Fixture that drives the board preview through the surface, where the platform double stands in
// for the webviews, loads and posted tasks.
class BoardPlayTest : public testing_support::SurfaceShellTest {
 protected:
  // One host-call through the surface's entry, with the main loop run afterwards. Answers made at
  // once (before the loop ran) are marked "now: ".
  Answers call(std::string_view channel, std::string_view arguments) {
    // The deferred callback records plain answers, while the immediate one prefixes "now: ", so a
    // test can tell an answer given before the loop ran from one given on it.
    Answers answers;
    auto seen = answers.seen;
    surface_->board_play(channel, args(arguments), answers.callback(),
                         [seen](Result<json::Value> r) { seen->push_back("now: " + (r ? json::write(*r) : r.error())); });
    // Runs the posted main-loop work, so answers that the main thread gives at once are already
    // recorded on return.
    platform().run_posted();
    return answers;
  }
  std::string id_arg(std::string_view id = kId) { return "\"" + std::string(id) + "\""; }
  // Opens the board page with the given id through the open channel.
  Answers open(std::string_view id = kId) {
    return call("native:board-play-open", "[" + id_arg(id) + ",\"" + std::string(kPage) + "\"]");
  }
  // Looks the preview up by label. Labels count up from board-play-0 for each new preview.
  std::shared_ptr<shell::Webview> board(std::string_view label = "board-play-0") { return app_->webview(label); }
  // Simulates a full page load: started, then finished, for the same URL.
  void load(const shell::Webview& view, std::string_view url) {
    platform().load(view.id(), QM_LOAD_STARTED, url);
    platform().load(view.id(), QM_LOAD_FINISHED, url);
  }
};

// Opening the board preview hides an existing live site preview, creates an isolated webview out
// of sight, and answers only after the page has loaded.
TEST_F(BoardPlayTest, OpenCreatesAnIsolatedPreviewOutOfSightAndAnswersOnceItsPageLoaded) {
  // A live site preview on the window goes out of sight when the board preview opens.
  auto live = app_->create_webview(*app_->window(shell::kMainWindowLabel),
                                   isolated_frame("preview", page("http://127.0.0.1:5000/"), {}).wanted, {});
  // The live preview is placed visibly at first, so hiding it later can be seen.
  ASSERT_TRUE(live);
  ASSERT_TRUE(qm_place_frame((*live)->id(), qm_placement{0, 64, 500, 500, 500, 500, 1, 0, 0}));
  // Registers the webview as the surface's live frame, so the board open has a live preview to
  // hide.
  surface_->live().with([&](std::optional<Live>& l) {
    l.emplace();
    l->webview = *live;
  });

  // Nothing is answered until the page loads, even after the loop ran.
  const Answers opened = open();
  EXPECT_EQ(*opened, Strings{});
  const auto view = board();
  ASSERT_TRUE(view);
  EXPECT_TRUE(surface_->planning().owns_surface());
  EXPECT_FALSE(Frames::get().frame((*live)->id())->visible);
  const auto* record = platform().webview(view->id());
  EXPECT_EQ(record->url, kPage);
  // No data directory for the board webview.
  EXPECT_FALSE(record->data_directory);
  // Out of sight: the frame starts at y = −2 and is only 1 pixel wide until bounds arrive.
  EXPECT_EQ(record->bounds.y, -2.0);
  EXPECT_EQ(record->bounds.width, 1.0);
  // New windows, downloads and permission requests are all refused for the board page.
  EXPECT_FALSE(platform().ask_new_window(view->id(), "http://127.0.0.1:4321/x"));
  EXPECT_FALSE(platform().ask_download(view->id(), "http://127.0.0.1:4321/x.zip"));
  EXPECT_FALSE(platform().ask_permission(view->id(), "geolocation"));

  // Its own origin only, and never with credentials.
  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:4321/other", true},
           {"http://127.0.0.1:4322/design/", false},
           {"http://localhost:4321/design/", false},
           {"https://127.0.0.1:4321/design/", false},
           {"http://user@127.0.0.1:4321/design/", false},
           {"about:blank", false},
       }) {
    EXPECT_EQ(platform().decide_navigation(view->id(), url), allowed) << url;
  }

  // A finished load answers the open with null. A second load does not answer again.
  load(*view, kPage);
  EXPECT_EQ(*opened, Strings{"null"});
  load(*view, kPage);
  EXPECT_EQ(*opened, Strings{"null"});

  // One preview at a time; the first stays as it was.
  EXPECT_EQ(*open(kOtherId), Strings{"Close the current design preview before starting another."});
  EXPECT_FALSE(board("board-play-1"));
  EXPECT_TRUE(surface_->planning().lookup(kId));
}

// Bounds can place the preview before its page has loaded. An empty or null rectangle hides it,
// and a later valid rectangle shows it again.
TEST_F(BoardPlayTest, BoundsPlaceTheOpenPreviewBeforeItsPageLoadedAndHideItWhenEmpty) {
  const Answers opened = open();
  const auto view = board();
  ASSERT_TRUE(view);
  const std::string bounds = "native:board-play-bounds";
  // Bounds answer null on the main loop and place the frame at once. The viewport equals the frame
  // width because board placements do not crop.
  EXPECT_EQ(*call(bounds, "[" + id_arg() + R"(,{"x":40,"y":100,"width":300,"height":200}])"), Strings{"null"});
  const auto* frame = Frames::get().frame(view->id());
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->visible);
  EXPECT_EQ(frame->placement.x, 40.0);
  EXPECT_EQ(frame->placement.height, 200.0);
  EXPECT_EQ(frame->placement.viewport_width, 300.0);

  // y = 63 is above the header, so the workspace sentence comes back and the frame stays as it
  // was.
  EXPECT_EQ(*call(bounds, "[" + id_arg() + ",[0,63,10,10]]"), Strings{std::string(placement::kOutsideWorkspace)});
  // A zero width hides the frame instead of being refused.
  EXPECT_EQ(*call(bounds, "[" + id_arg() + ",[0,64,0,10]]"), Strings{"null"});
  EXPECT_FALSE(Frames::get().frame(view->id())->visible);
  EXPECT_EQ(*call(bounds, "[" + id_arg() + ",[10,80,50,50]]"), Strings{"null"});
  EXPECT_TRUE(Frames::get().frame(view->id())->visible);
  EXPECT_EQ(*call(bounds, "[" + id_arg() + ",null]"), Strings{"null"});
  EXPECT_FALSE(Frames::get().frame(view->id())->visible);
  // Bounds for an id that is not open are answered with the reopen sentence.
  EXPECT_EQ(*call(bounds, "[" + id_arg(kOtherId) + ",null]"), Strings{std::string(command::kReopen)});
  // Malformed: refused at once, never on the main thread.
  EXPECT_EQ(*call(bounds, "[" + id_arg() + ",[0,64,10]]"), Strings{"now: Invalid Plotweave Play bounds."});

  // A placement that was posted but overtaken by a close finds no preview any more.
  Answers late;
  // Posted without an immediate callback. Both this placement and the close below run on the same
  // loop pass, and the placement finds no preview.
  surface_->board_play(bounds, args("[" + id_arg() + ",[10,80,50,50]]"), late.callback(), {});
  EXPECT_EQ(*call("native:board-play-close", "[" + id_arg() + "]"), Strings{"null"});
  EXPECT_EQ(*late, Strings{std::string(command::kReopen)});
  // Closing before the page loaded answers the pending open with the runtime-changed sentence.
  EXPECT_EQ(*opened, Strings{"The selected Astro runtime changed before opening the preview."});
}

// Close answers null whether or not the id matches or a preview exists. A mismatched id leaves the
// preview open, and the matching one also settles a pending open.
TEST_F(BoardPlayTest, CloseIsIdempotentAndAnswersAPendingOpen) {
  const Answers opened = open();
  const auto view = board();
  ASSERT_TRUE(view);
  const std::string close = "native:board-play-close";
  EXPECT_EQ(*call(close, "[" + id_arg(kOtherId) + "]"), Strings{"null"});
  EXPECT_TRUE(surface_->planning().owns_surface());
  EXPECT_EQ(*call(close, "[" + id_arg() + "]"), Strings{"null"});
  EXPECT_EQ(*opened, Strings{"The selected Astro runtime changed before opening the preview."});
  EXPECT_FALSE(surface_->planning().owns_surface());
  EXPECT_FALSE(board());  // the webview is gone and its label forgotten
  // Closing again after the preview is gone still answers null.
  EXPECT_EQ(*call(close, "[" + id_arg() + "]"), Strings{"null"});

  // A new preview gets a new label.
  open();
  // The old label board-play-0 is not reused.
  EXPECT_TRUE(board("board-play-1"));
}

// A navigation that starts toward another URL fails the pending open. A Planning built alone
// refuses to open while fullscreen is reported.
TEST_F(BoardPlayTest, AnOpenAfterAnotherPageOrUnderFullscreenIsRefused) {
  const Answers opened = open();
  platform().load(board()->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/elsewhere");
  EXPECT_EQ(*opened, Strings{"The preview navigated away from the requested page."});

  // The surface passes whether a fullscreen exists; a standalone state shows the refusal.
  const Planning planning(*app_->window(shell::kMainWindowLabel));
  Answers refused;
  EXPECT_EQ(planning.open(true, std::string(kId), page(kPage), refused.slot(), {}).error(),
            "Close fullscreen before opening the design preview.");
  EXPECT_FALSE(planning.owns_surface());
}

// A failed load answers the open with the load-failed sentence but keeps the preview and its
// ownership of the surface.
TEST_F(BoardPlayTest, AnOpenWhosePageFailsToLoadAnswersTheFailureAndStaysOpen) {
  const Answers opened = open();
  platform().load(board()->id(), QM_LOAD_STARTED, kPage);
  platform().load(board()->id(), QM_LOAD_FAILED, kPage);
  EXPECT_EQ(*opened, Strings{std::string(navigation::kLoadFailed)});
  EXPECT_TRUE(surface_->planning().owns_surface());
  EXPECT_TRUE(board());
}

// The injected watchdog stores the expiry callback instead of timing, so the test decides when the
// 10-second limit has passed.
TEST_F(BoardPlayTest, ATimedOutOpenLeavesItsPreviewOpenUntilClosed) {
  std::vector<std::function<void()>> watchdogs;
  const Planning planning(*app_->window(shell::kMainWindowLabel),
                          [&](navigation::WatchdogReceiver, std::chrono::milliseconds timeout, std::function<void()> expired) {
                            EXPECT_EQ(timeout, std::chrono::milliseconds(10'000));
                            watchdogs.push_back(std::move(expired));
                            return true;
                          });
  Answers opened;
  ASSERT_TRUE(planning.open(false, std::string(kId), page(kPage), opened.slot(), {}));
  ASSERT_EQ(watchdogs.size(), 1u);
  // Firing the watchdog answers the timeout but keeps the preview registered under its id.
  watchdogs[0]();
  EXPECT_EQ(*opened, Strings{"Timed out loading the saved preview page."});
  EXPECT_TRUE(planning.lookup(kId));

  Answers again;
  // The timed-out preview still blocks another open until it is closed.
  EXPECT_EQ(planning.open(false, std::string(kOtherId), page(kPage), again.slot(), {}).error(),
            "Close the current design preview before starting another.");
  Answers closed;
  ASSERT_TRUE(planning.close(kId, closed.slot()));
  EXPECT_EQ(*closed, Strings{"null"});
  // Closing after the timeout does not answer the open a second time.
  EXPECT_EQ(*opened, Strings{"Timed out loading the saved preview page."});
  EXPECT_FALSE(planning.owns_surface());
}

// Target commands go to the injected frame script runner with the page URL, the operation and the
// normalised path. The script's answer passes through, except a stale-route report, which is
// checked against the webview's current URL.
TEST_F(BoardPlayTest, TargetsRunTheRevealScriptAndConfirmAMovedPage) {
  const std::string target = "native:board-play-target";
  open();
  const auto view = board();
  load(*view, kPage);
  FakeRunner fake;
  // Replaces the real script runner, so no script runs and each run waits for the test to complete
  // its slot.
  surface_->planning().set_frame_dom(fake.runner());
  const Answers revealed = call(target, "[" + id_arg() + R"(,"reveal",[["section",2]]])");
  ASSERT_EQ(fake.runs->size(), 1u);
  const auto& run = fake.runs->back();
  EXPECT_EQ(run.webview, "board-play-0");
  EXPECT_EQ(run.expected, kPage);
  EXPECT_EQ(run.operation, "reveal");
  // A two-element step array is rewritten as a tag and index object before it reaches the script.
  EXPECT_EQ(run.input, R"([{"tag":"section","index":2}])");
  inspection::complete(run.slot, json::Value(true));
  EXPECT_EQ(*revealed, Strings{"true"});

  const Answers marked = call(target, "[" + id_arg() + R"(,"activity",null])");
  EXPECT_EQ(fake.runs->back().operation, "activity");
  EXPECT_EQ(fake.runs->back().input, "null");
  // A failure completing the slot is answered with its sentence unchanged.
  inspection::complete(fake.runs->back().slot, fail(std::string(planning::kUnreadable)));
  EXPECT_EQ(*marked, Strings{std::string(planning::kUnreadable)});

  // The script's stale report is believed only when the page really moved within the origin.
  const json::Value stale = json::Object{{"kind", "stale-route"}, {"expected", std::string(kPage)}};
  // Sends an empty reveal and completes the newest run with `value`. The loop already ran in
  // `call`, so the answers are final on return.
  const auto reveal_answer = [&](const json::Value& value) {
    const Answers answers = call(target, "[" + id_arg() + R"(,"reveal",[]])");
    inspection::complete(fake.runs->back().slot, value);
    return *answers;
  };
  const std::string changed(planning::kPageChanged), unreadable(planning::kUnreadable);
  // A stale report while still on the requested page is treated as unreadable. So is a report
  // without "expected", or any value that is not a boolean. Only after moving to another path on
  // the same origin does it become page-changed. A fragment-only change or a different port keeps
  // it unreadable.
  EXPECT_EQ(reveal_answer(stale), Strings{unreadable});  // still on the very page
  EXPECT_EQ(reveal_answer(json::Value(false)), Strings{"false"});
  EXPECT_EQ(reveal_answer(json::Object{{"kind", "stale-route"}}), Strings{unreadable});
  EXPECT_EQ(reveal_answer(json::Value(1)), Strings{unreadable});
  ASSERT_TRUE(view->navigate("http://127.0.0.1:4321/design/other#top"));
  EXPECT_EQ(reveal_answer(stale), Strings{changed});
  ASSERT_TRUE(view->navigate(std::string(kPage) + "#top"));
  EXPECT_EQ(reveal_answer(stale), Strings{unreadable});
  ASSERT_TRUE(view->navigate("http://127.0.0.1:9999/design/other"));
  EXPECT_EQ(reveal_answer(stale), Strings{unreadable});

  // Another id, or a preview closed before the script answered.
  EXPECT_EQ(*call(target, "[" + id_arg(kOtherId) + R"(,"reveal",[]])"), Strings{std::string(command::kReopen)});
  // This run is left pending, then the preview is closed, so its later `true` answer is replaced
  // by the reopen sentence.
  const Answers orphaned = call(target, "[" + id_arg() + R"(,"reveal",[]])");
  call("native:board-play-close", "[" + id_arg() + "]");
  inspection::complete(fake.runs->back().slot, json::Value(true));
  EXPECT_EQ(*orphaned, Strings{std::string(command::kReopen)});
}

// A stopped service retires the preview on the main loop without answering an open that was
// already answered.
TEST_F(BoardPlayTest, AServiceThatStopsRetiresThePreviewWithoutAnswering) {
  const Answers opened = open();
  const auto view = board();
  load(*view, kPage);
  EXPECT_EQ(*opened, Strings{"null"});
  // Only the window and surface are given to the disconnect hook. The other two parts are null.
  broker::service_disconnected(shell::DisconnectHook{app_->window(shell::kMainWindowLabel), surface_, nullptr, nullptr},
                               json::Object{});
  // Retirement is posted, so ownership lasts until the loop runs.
  EXPECT_TRUE(surface_->planning().owns_surface());  // retired on the main thread
  platform().run_posted();
  EXPECT_FALSE(surface_->planning().owns_surface());
  EXPECT_FALSE(board());
  EXPECT_EQ(*opened, Strings{"null"});
}

// When posting to the main loop fails, the deferred callback gets the loop-ended sentence, even
// though no immediate callback was given.
TEST_F(BoardPlayTest, TheEntryAnswersOnceAndAFailedPostWithItsText) {
  platform().refuse_posts = true;
  Answers answers;
  surface_->board_play("native:board-play-close", args("[" + id_arg() + "]"), answers.callback(), {});
  // Posting is allowed again straight away, so the refused post is the only effect being tested.
  platform().refuse_posts = false;
  EXPECT_EQ(*answers, Strings{std::string(shell::kLoopEnded)});
}

}  // namespace
}  // namespace qm::frame
