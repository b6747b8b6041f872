// The drawing stage's lease on the live frame against the platform double: the pose reader, the
// placement arithmetic, the group-id rule, and the five page commands with every refusal, each
// answered exactly once.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "double/frame.h"
#include "double/page_scripts.h"
#include "frame/inspection/commands.h"
#include "frame/inspection/frame_dom.h"
#include "frame/inspection/pose.h"
#include "live_fixture.h"
#include "hand_fixture.h"
#include "stage_lease_fixture.h"
#include "qm/stage_frame.h"
#include "qm/webview.h"

namespace qm::frame {
namespace {

using inspection::Pose;
using platform_double::Frames;
using platform_double::PageRun;
using platform_double::PageScripts;
using testing_support::LiveFrameTest;

// The page address the Play frame opens; the inspect probe expects it as its "expected" argument.
constexpr std::string_view kHome = "http://127.0.0.1:4321/";
const std::string kPoison(kPoisonedLock);

// Reports unreadable JSON as a test failure and returns JSON null so the case can still run.
json::Value parse(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value(nullptr);
}

// --- the pose and the placement arithmetic ---

TEST(StagePose, ReadsExactlyBoundsAndCameraAsAnObjectOrAPair) {
  // A pose is exactly bounds (x, y, width, height) and camera (x, y, scale), each either an object
  // or an array of numbers; as an object the keys may come in any order, as an array it is exactly
  // the pair.
  const std::pair<const char*, bool> cases[] = {
      {R"({"bounds":{"x":0,"y":64,"width":10,"height":10},"camera":{"x":0,"y":0,"scale":1}})", true},
      {R"([[0,64,10,10],[0,0,1]])", true},
      {R"({"camera":[0,0,1],"bounds":[0,64,10,10]})", true},
      {R"({"bounds":[0,64,10,10],"camera":[0,0,1],"extra":1})", false},
      {R"({"bounds":[0,64,10,10]})", false},
      {R"([[0,64,10,10]])", false},
      {R"([[0,64,10,10],[0,0,1],null])", false},
      {R"({"bounds":[0,64,10],"camera":[0,0,1]})", false},
      {R"({"bounds":[0,64,10,10],"camera":[0,"0",1]})", false},
      {R"("bounds")", false},
      {R"(7)", false},
  };
  for (const auto& [text, reads] : cases) EXPECT_EQ(Pose::read(parse(text)).has_value(), reads) << text;
  // A repeated key never reaches the reader.
  EXPECT_FALSE(json::read(R"({"bounds":[0,64,10,10],"bounds":[0,64,10,10],"camera":[0,0,1]})"));
}

// document_height defaults to 880, the height a new lease starts with; expected nests two
// optionals so a case can tell a refusal apart from an accepted pose that shows nothing.
struct PlaceCase {
  const char* what;
  Pose pose;
  double document_height = 880;
  // none: refused; an empty placement: nothing visible
  std::optional<std::optional<inspection::StagePlacement>> expected;
};

Pose pose(double x, double y, double w, double h, double cx, double cy, double s) {
  return Pose{{x, y, w, h}, {cx, cy, s}};
}

std::optional<inspection::StagePlacement> at(Placement p, double scroll_y) {
  return inspection::StagePlacement{p, scroll_y, {}};
}

// place_under gets a 1000 x 800 layout and a 390-wide lease; bounds must start at y 64 or below
// and fit inside the layout, e.g. "past the bottom" ends at 64 + 737 = 801 > 800; scale 0.1 is
// accepted while 0.09 and 16.01 are refused.
TEST(StagePlacementArithmetic, FollowsThePoseWithinTheStage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A 1000 x 800 layout and a 390-wide lease.
  const PlaceCase cases[] = {
      {"fits", pose(0, 64, 500, 400, 0, 0, 1), 880, at({0, 64, 390, 400, 390, 880, 1, 0, 0}, 0)},
      {"header", pose(0, 63.9, 500, 400, 0, 0, 1), 880, std::nullopt},
      {"top at the header", pose(0, 64, 500, 400, 0, 0, 0.1), 880, at({0, 64, 39, 88, 390, 880, 0.1, 0, 0}, 0)},
      {"too far in", pose(0, 64, 500, 400, 0, 0, 16.01), 880, std::nullopt},
      {"too far out", pose(0, 64, 500, 400, 0, 0, 0.09), 880, std::nullopt},
      {"left of the layout", pose(-1, 64, 500, 400, 0, 0, 1), 880, std::nullopt},
      {"past the right", pose(600, 64, 401, 400, 0, 0, 1), 880, std::nullopt},
      {"past the bottom", pose(0, 64, 500, 737, 0, 0, 1), 880, std::nullopt},
      {"camera far off", pose(0, 64, 500, 400, 32769, 0, 1), 880, std::nullopt},
      {"NaN", pose(0, 64, 500, 400, nan, 0, 1), 880, std::nullopt},
      // The page starts left of the stage: its left part is cut off by the offset.
      {"left cut", pose(100, 64, 500, 400, -50, 0, 2), 880, at({100, 64, 500, 400, 390, 880, 2, 25, 0}, 0)},
      // A short page cannot scroll: the whole vertical cut goes into the offset.
      {"short page", pose(0, 100, 500, 400, 0, -300, 1), 880, at({0, 100, 390, 400, 390, 880, 1, 0, 300}, 0)},
      // A tall page scrolls whole pixels and keeps the fraction in the offset.
      {"tall page", pose(0, 100, 500, 400, 0, -500.5, 1), 2000, at({0, 100, 390, 400, 390, 880, 1, 0, 0.5}, 500)},
      // It scrolls no further than its end; the frame then shows what is left of the viewport.
      {"scroll end", pose(0, 100, 500, 400, 0, -1900, 1), 2000, at({0, 100, 390, 100, 390, 880, 1, 0, 780}, 1120)},
      // Less than a point shows: nothing to place.
      {"half a point", pose(0, 100, 500, 400, 0, -879.5, 1), 880, std::optional<inspection::StagePlacement>{}},
      {"page right of the stage", pose(0, 64, 500, 400, 499.5, 0, 1), 880, std::optional<inspection::StagePlacement>{}},
  };
  // A refused pose must fail with kStayInside and no other sentence; an accepted one is compared
  // field by field, placement and whole-pixel scroll.
  for (const auto& c : cases) {
    const auto placed = inspection::place_under(c.pose, 1000, 800, 390, c.document_height);
    if (!c.expected) {
      ASSERT_FALSE(placed) << c.what;
      EXPECT_EQ(placed.error(), inspection::kStayInside) << c.what;
      continue;
    }
    ASSERT_TRUE(placed) << c.what << ": " << placed.error();
    ASSERT_EQ(placed->has_value(), c.expected->has_value()) << c.what;
    if (!*placed) continue;
    EXPECT_EQ((*placed)->placement, (*c.expected)->placement) << c.what;
    EXPECT_EQ((*placed)->scroll_y, (*c.expected)->scroll_y) << c.what;
  }
}

// In "short" the pose asked for page point 1100.5 and the page reached only 900, so the viewport
// offset takes 1100.5 - 900 = 200.5; in "past, scaled" the page went 0.5 page units too far, which
// at scale 2 moves the frame's top 1 point down, to y 101 with height 399.
TEST(StagePlacementArithmetic, TheScrollThePageReachedIsFoldedIntoTheFrame) {
  // The page point the pose puts at the stage's top stays there, however far the page scrolled.
  struct Case {
    const char* what;
    Pose pose;
    double reached;
    std::optional<Placement> expected;  // none: nothing shows
  };
  const Case cases[] = {
      {"as asked", pose(0, 100, 500, 400, 0, -1100.5, 1), 1100, Placement{0, 100, 390, 400, 390, 880, 1, 0, 0.5}},
      // A page that became shorter: the viewport offset takes what it could not scroll.
      {"short", pose(0, 100, 500, 400, 0, -1100.5, 1), 900, Placement{0, 100, 390, 400, 390, 880, 1, 0, 200.5}},
      {"short, scaled", pose(0, 100, 500, 400, -10, -401, 2), 150, Placement{0, 100, 500, 400, 390, 880, 2, 5, 50.5}},
      // A page that scrolled past the point: the frame starts lower, at the viewport's top.
      {"past", pose(0, 100, 500, 400, 0, -1100.5, 1), 1101, Placement{0, 100.5, 390, 399.5, 390, 880, 1, 0, 0}},
      {"past, scaled", pose(0, 100, 500, 400, 0, -401, 2), 201, Placement{0, 101, 500, 399, 390, 880, 2, 0, 0}},
      // Less than a point of the page left under the stage.
      {"nothing left", pose(0, 100, 500, 400, 0, -1100.5, 1), 221, std::nullopt},
      {"nothing reached", pose(0, 100, 500, 400, 0, -1100.5, 1), 1500, std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case uses a 2000-tall document, so the asked scroll can be as large as 2000 - 880 =
    // 1120 before scrolled_to applies what the page actually reached.
    const auto placed = inspection::place_under(c.pose, 1000, 800, 390, 2000);
    ASSERT_TRUE(placed && *placed) << c.what;
    const auto shown = (*placed)->scrolled_to(c.reached);
    ASSERT_EQ(shown.has_value(), c.expected.has_value()) << c.what;
    if (shown) {
      EXPECT_EQ(*shown, *c.expected) << c.what;
    }
  }
}

// A group list is at most 512 entries, each a string of 1 to 64 bytes; ".", " ", ":" and non-ASCII
// bytes are refused, "-" is accepted, and non-string entries such as a number or null refuse the
// whole list.
TEST(StageGroups, AtMost512IdsOfOneTo64SafeBytes) {
  const auto list = [](std::size_t n, const std::string& id) {
    json::Array a;
    for (std::size_t i = 0; i < n; ++i) a.emplace_back(id);
    return a;
  };
  EXPECT_TRUE(inspection::valid_groups(json::Array{}));
  EXPECT_TRUE(inspection::valid_groups(list(512, "objects-1")));
  EXPECT_FALSE(inspection::valid_groups(list(513, "objects-1")));
  EXPECT_TRUE(inspection::valid_groups(list(1, std::string(64, 'a'))));
  for (const std::string& bad : std::vector<std::string>{"", std::string(65, 'a'), "objects.1", "objects 1", "objects:1", "é"}) {
    EXPECT_FALSE(inspection::valid_groups(list(1, bad))) << bad;
  }
  EXPECT_FALSE(inspection::valid_groups(json::Array{1}));
  EXPECT_FALSE(inspection::valid_groups(json::Array{nullptr}));
}

// dom_response turns the runner's answer into one result: parsable JSON passes through as written,
// unparsable text becomes kInvalidGeometry, neither text nor error becomes kNoAnswer, and an error
// string becomes the answer with its invalid UTF-8 byte replaced by U+FFFD (EF BF BD).
TEST(StageFrameDom, TheRunnersAnswerBecomesOneResult) {
  const auto run = [](const char* json_text, const char* error) {
    std::optional<std::string> got;
    auto* done = new inspection::JsonDone([&](Result<json::Value> r) { got = r ? json::write(*r) : r.error(); });
    inspection::dom_response(done, json_text, error);
    return got.value_or("not called");
  };
  EXPECT_EQ(run("{\"a\":1}", nullptr), R"({"a":1})");
  EXPECT_EQ(run("null", nullptr), "null");
  EXPECT_EQ(run("{", nullptr), inspection::kInvalidGeometry);
  EXPECT_EQ(run(nullptr, nullptr), inspection::kNoAnswer);
  EXPECT_EQ(run(nullptr, QM_FRAME_UNREADABLE), QM_FRAME_UNREADABLE);
  EXPECT_EQ(run(nullptr, "bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

// --- the commands ---

using testing_support::StageLeaseTest;

// The identifier is checked first, even for the unknown "frame:stage-other": a missing,
// non-string, empty, dash-led or space-holding id gives kInvalidIdentifier before anything else.
TEST_F(StageLeaseTest, EveryCommandNeedsALeaseIdentifier) {
  for (const char* command : {"frame:stage-begin", "frame:stage-place", "frame:stage-inspect", "frame:stage-objects",
                              "frame:stage-end", "frame:stage-other"}) {
    for (const char* args : {"[]", "[1]", "[null,390]", R"(["-a",390])", R"(["a b",390])", R"([""])"}) {
      EXPECT_EQ(one(command, args), inspection::kInvalidIdentifier) << command << " " << args;
    }
  }
  // 128 characters is the longest accepted id; the begin with 129 is refused even though this
  // lease then still holds the frame.
  const std::string longest = "[\"" + std::string(128, 'a') + "\",390]";
  EXPECT_EQ(one("frame:stage-begin", longest), "null");
  EXPECT_EQ(one("frame:stage-end", "[\"" + std::string(128, 'a') + "\"]"), "null");
  EXPECT_EQ(one("frame:stage-begin", "[\"" + std::string(129, 'a') + "\",390]"), inspection::kInvalidIdentifier);
}

// The width must be a plain integer literal: 390.0 and 1200e0 are refused alongside 390.5, 391 and
// a string, and an optional third argument may only be "hand" with nothing after it.
TEST_F(StageLeaseTest, BeginTakesOneWidthAndOneLeaseAtATime) {
  const std::string choose(inspection::kChooseWidth);
  const std::pair<const char*, std::string> cases[] = {
      {R"(["s1",390.5])", choose},      {R"(["s1","390"])", choose},       {R"(["s1",390.0])", choose},
      {R"(["s1",391])", choose},        {R"(["s1",-390])", choose},        {R"(["s1"])", choose},
      {R"(["s1",390,"pan"])", choose},  {R"(["s1",390,null])", choose},    {R"(["s1",390,"hand",1])", choose},
      {R"(["s1",1200e0])", choose},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(one("frame:stage-begin", args), answer) << args;
  // No refused begin leaves a lease behind.
  EXPECT_FALSE(lease());

  EXPECT_EQ(one("frame:stage-begin", R"(["s1",1200])"), "null");
  ASSERT_TRUE(lease());
  EXPECT_EQ(lease()->id, "s1");
  EXPECT_EQ(lease()->width, 1200.0);
  // A new lease starts with a document height of 880 until an inspect reports a taller page.
  EXPECT_EQ(lease()->document_height, 880.0);
  EXPECT_FALSE(lease()->pan);
  // Whatever its id, a second lease waits for the first to end.
  EXPECT_EQ(one("frame:stage-begin", R"(["s2",390])"), inspection::kInUse);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",1200])"), inspection::kInUse);
  EXPECT_EQ(lease()->id, "s1");
  // Ending a lease that is not held succeeds and ends nothing.
  EXPECT_EQ(one("frame:stage-end", R"(["s2"])"), "null");
  EXPECT_EQ(lease()->id, "s1");
  EXPECT_EQ(one("frame:stage-end", R"(["s1"])"), "null");
  EXPECT_FALSE(lease());
  EXPECT_EQ(one("frame:stage-end", R"(["s1"])"), "null");
  // Only after the earlier lease ended can a new one begin; "hand" as third argument makes it a
  // pan lease.
  EXPECT_EQ(one("frame:stage-begin", R"(["s2",390,"hand"])"), "null");
  EXPECT_TRUE(lease()->pan);
  EXPECT_EQ(lease()->width, 390.0);
}

// A fullscreen lease in any of its three phases refuses a begin with kCloseFullscreen; once it is
// reset, the same begin succeeds.
TEST_F(StageLeaseTest, BeginIsRefusedWhileFullscreenExistsInAnyPhase) {
  for (const auto phase : {fullscreen::Phase::Opening, fullscreen::Phase::Open, fullscreen::Phase::Closing}) {
    surface_->fullscreen().state().with([&](fullscreen::State& s) {
      s.active = fullscreen::Lease{};
      s.active->phase = phase;
    });
    EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), inspection::kCloseFullscreen);
  }
  surface_->fullscreen().state().with([](fullscreen::State& s) { s.active.reset(); });
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
}

// A cut card is set up first through the cutout command, so the test can show the first lease
// clears both the selection and the card (width back to 0).
TEST_F(StageLeaseTest, TheFirstLeaseClearsTheSelectionAndTheDiagnosticCard) {
  const auto view = open_live(runtime_, kHome);
  ASSERT_TRUE(view);
  surface_->selections().active().with([&](std::optional<selection::Active>& a) {
    a.emplace();
    a->webview = view;
    a->lease = std::string(32, 'a');
    a->project_root = "/site";
  });
  std::optional<std::string> card;
  const JsonCompletionSlot slot([&](Result<json::Value> r) { card = r ? json::write(*r) : r.error(); });
  // An empty return means the command was taken; the answer arrives through the slot only after
  // posted work runs.
  EXPECT_FALSE(surface_->diagnostic_cutout_on_main(parse(R"(["card",{"x":300,"y":700,"width":400,"height":100}])").as_array(), slot));
  platform().run_posted();
  ASSERT_EQ(card, "true");
  ASSERT_EQ(Frames::get().frame(view->id())->card.width, 400);

  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  EXPECT_FALSE(*surface_->selections().active().with([](std::optional<selection::Active>& a) { return a.has_value(); }));
  EXPECT_EQ(Frames::get().frame(view->id())->card.width, 0);
  // While the lease holds the frame, the card is not cut again.
  card.reset();
  const JsonCompletionSlot again([&](Result<json::Value> r) { card = r ? json::write(*r) : r.error(); });
  // During the lease the same cutout request is taken but answers false and cuts nothing.
  EXPECT_FALSE(surface_->diagnostic_cutout_on_main(parse(R"(["card",{"x":300,"y":700,"width":400,"height":100}])").as_array(), again));
  platform().run_posted();
  EXPECT_EQ(card, "false");
}

TEST_F(StageLeaseTest, CommandsOfAnotherLeaseOrWithoutAPlayFrameAreRefused) {
  // Without any lease, a stage command answers kChanged.
  EXPECT_EQ(one("frame:stage-place", R"(["s1",null])"), inspection::kChanged);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  // The lease id is checked before the frame: a foreign id gives kChanged, while the holder's id
  // without a Play frame gives kOpenPage.
  for (const char* command : {"frame:stage-place", "frame:stage-inspect", "frame:stage-objects", "frame:stage-zoom"}) {
    EXPECT_EQ(one(command, R"(["s2",null])"), inspection::kChanged) << command;
    // No live frame, then one that shows no Play page.
    EXPECT_EQ(one(command, R"(["s1",null])"), inspection::kOpenPage) << command;
  }
  // A live frame opened without the Play flag still gives kOpenPage, and no page script is run.
  ASSERT_TRUE(open_live(runtime_, kHome));
  EXPECT_EQ(one("frame:stage-inspect", R"(["s1"])"), inspection::kOpenPage);
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);
  // Without a Play page, ending the lease touches nothing.
  EXPECT_EQ(one("frame:stage-end", R"(["s1"])"), "null");
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);
}

// With the lease and a Play frame in place, a wrong argument count, a bad group list or a
// differently cased command name answers kUnavailable; the lease survives and no page script runs.
TEST_F(StageLeaseTest, CommandsOfTheWrongShapeAreUnavailable) {
  ASSERT_TRUE(play_frame());
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  const std::string unavailable(inspection::kUnavailable);
  // Builds ids g0 to g512, 513 entries, one past the group limit.
  const std::string many = [] {
    std::string a = R"(["s1",[)";
    for (int i = 0; i < 513; ++i) a += (i ? ",\"g" : "\"g") + std::to_string(i) + "\"";
    return a + "]]";
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"frame:stage-objects", many},
      {"frame:stage-objects", R"(["s1",[""]])"},
      {"frame:stage-objects", "[\"s1\",[\"" + std::string(65, 'g') + "\"]]"},
      {"frame:stage-objects", R"(["s1",["objects.1"]])"},
      {"frame:stage-objects", R"(["s1",null])"},
      {"frame:stage-objects", R"(["s1"])"},
      {"frame:stage-place", R"(["s1"])"},
      {"frame:stage-place", R"(["s1",null,null])"},
      {"frame:stage-inspect", R"(["s1",null])"},
      {"frame:stage-end", R"(["s1",null])"},
      {"frame:stage-zoom", R"(["s1"])"},
      {"frame:Stage-place", R"(["s1",null])"},
  };
  for (const auto& [command, args] : cases) EXPECT_EQ(one(command, args), unavailable) << command << " " << args;
  EXPECT_TRUE(lease());
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);
}

// Shape errors answer kInvalidPlacement and out-of-range poses kStayInside; neither is counted, so
// the visibility count stays 0.
TEST_F(StageLeaseTest, APoseIsRecordedAndAPoseThatShowsNothingHidesTheFrame) {
  const auto view = play_frame();
  ASSERT_TRUE(view);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  const auto before = Frames::get().frame(view->id())->placement;
  ASSERT_TRUE(Frames::get().frame(view->id())->visible);

  const std::pair<const char*, std::string> refused[] = {
      {R"(["s1",{"bounds":[0,64,10,10],"camera":[0,0,1],"x":1}])", std::string(inspection::kInvalidPlacement)},
      {R"(["s1",[[0,64,10,10]]])", std::string(inspection::kInvalidPlacement)},
      {R"(["s1",false])", std::string(inspection::kInvalidPlacement)},
      {R"(["s1",[[0,63.9,10,10],[0,0,1]]])", std::string(inspection::kStayInside)},
      {R"(["s1",[[0,64,10,10],[0,0,16.01]]])", std::string(inspection::kStayInside)},
      {R"(["s1",[[0,64,1001,10],[0,0,1]]])", std::string(inspection::kStayInside)},
  };
  for (const auto& [args, answer] : refused) EXPECT_EQ(one("frame:stage-place", args), answer) << args;
  EXPECT_EQ(lease()->visibility.count, 0u);

  // A visible pose is recorded; the frame does not move while the page's drawing layers show.
  EXPECT_EQ(one("frame:stage-place", R"(["s1",[[0,64,500,400],[0,0,0.1]]])"), "null");
  EXPECT_EQ(lease()->visibility.count, 1u);
  // The recorded pose is stored in array form even when sent that way, and each accepted place
  // raises the count by one.
  EXPECT_EQ(json::write(lease()->visibility.pose), R"([[0,64,500,400],[0,0,0.1]])");
  EXPECT_EQ(Frames::get().frame(view->id())->placement.x, before.x);
  EXPECT_EQ(Frames::get().frame(view->id())->placement.width, before.width);
  EXPECT_EQ(Frames::get().frame(view->id())->placement.viewport_width, before.viewport_width);
  EXPECT_TRUE(Frames::get().frame(view->id())->visible);
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);

  // Half a point of page showing: hidden.
  EXPECT_EQ(one("frame:stage-place", R"(["s1",[[0,100,500,400],[0,-879.5,1]]])"), "null");
  EXPECT_FALSE(Frames::get().frame(view->id())->visible);
  EXPECT_EQ(lease()->visibility.count, 2u);
  // The frame is placed again directly through the platform call before the null pose, which hides
  // it, counts, and records a null pose.
  ASSERT_TRUE(qm_place_frame(view->id(), before));
  EXPECT_EQ(one("frame:stage-place", R"(["s1",null])"), "null");
  EXPECT_FALSE(Frames::get().frame(view->id())->visible);
  EXPECT_EQ(lease()->visibility.count, 3u);
  EXPECT_TRUE(lease()->visibility.pose.is_null());
}

// Inspect answers only when the page script answers, so the send sees nothing until the run is
// answered by hand.
TEST_F(StageLeaseTest, InspectRunsTheProbeAndBelievesOnlyAPlausibleDocumentHeight) {
  const auto view = play_frame();
  ASSERT_TRUE(view);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",1200])"), "null");
  auto& scripts = PageScripts::get();
  // Each inspect must run in the stage world with the home address expected, operation "inspect"
  // and a null input; the script's text comes back verbatim whatever the lease does with it.
  const auto inspect = [&](const char* result) {
    const auto answers = send("frame:stage-inspect", R"(["s1"])");
    EXPECT_TRUE(answers->empty());
    const PageRun& run = scripts.runs.back();
    EXPECT_EQ(run.webview, view->id());
    EXPECT_EQ(run.script.world, QM_STAGE_WORLD);
    EXPECT_EQ(run.argument("expected"), kHome);
    EXPECT_EQ(run.argument("operation"), "inspect");
    EXPECT_EQ(run.argument("input"), "null");
    scripts.answer(scripts.runs.size() - 1, result);
    platform().run_posted();
    EXPECT_EQ(answers->size(), 1u);
    return answers->empty() ? std::string("no answer") : answers->front();
  };
  const char* tall = R"({"viewport":{"width":1200,"height":880},"documentHeight":2000,"islands":[]})";
  EXPECT_EQ(inspect(tall), tall);
  EXPECT_EQ(lease()->document_height, 2000.0);
  // The answer is always passed on, but 879, 32000.5, a string, null and an array leave the
  // document height at 2000; 32000 is adopted.
  for (const char* ignored : {R"({"documentHeight":879})", R"({"documentHeight":32000.5})", R"({"documentHeight":"3000"})",
                              "null", "[3000]"}) {
    EXPECT_EQ(inspect(ignored), ignored);
    EXPECT_EQ(lease()->document_height, 2000.0) << ignored;
  }
  EXPECT_EQ(inspect(R"({"documentHeight":32000})"), R"({"documentHeight":32000})");
  EXPECT_EQ(lease()->document_height, 32000.0);
  // A failed run is its sentence.
  EXPECT_EQ(inspect(nullptr), QM_FRAME_UNREADABLE);

  // A result that arrives after the lease ended is still the request's answer, but the next lease
  // keeps its own document height.
  const auto late = send("frame:stage-inspect", R"(["s1"])");
  const auto ended = send("frame:stage-end", R"(["s1"])");
  EXPECT_TRUE(ended->empty());  // the probe answers it
  EXPECT_EQ(one("frame:stage-begin", R"(["s2",390])"), "null");
  scripts.answer(scripts.runs.size() - 2, R"({"documentHeight":5000})");
  platform().run_posted();
  EXPECT_EQ(*late, std::vector<std::string>{R"({"documentHeight":5000})"});
  // The late answer still reaches its own request, but it does not change the height of lease s2,
  // which keeps the starting 880.
  EXPECT_EQ(lease()->document_height, 880.0);
}

// Ending a Play lease clears the lease and hides the frame at once, then runs "objects" with an
// empty group list; the end's answer is that run's answer.
TEST_F(StageLeaseTest, EndingAPlayLeaseHidesTheFrameAndGivesThePageItsLayersBack) {
  const auto view = play_frame();
  ASSERT_TRUE(view);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  const auto answers = send("frame:stage-end", R"(["s1"])");
  EXPECT_FALSE(lease());
  EXPECT_FALSE(Frames::get().frame(view->id())->visible);
  auto& scripts = PageScripts::get();
  ASSERT_EQ(scripts.runs.size(), 1u);
  EXPECT_EQ(scripts.runs[0].argument("operation"), "objects");
  EXPECT_EQ(scripts.runs[0].argument("input"), "[]");
  EXPECT_TRUE(answers->empty());
  scripts.answer(0, "true");
  platform().run_posted();
  EXPECT_EQ(*answers, std::vector<std::string>{"true"});
  // A second end finds no lease and answers at once.
  EXPECT_EQ(one("frame:stage-end", R"(["s1"])"), "null");
  EXPECT_EQ(scripts.runs.size(), 1u);
}

TEST_F(StageLeaseTest, AProbeWaitingWhenTheFrameGoesIsAnsweredOnce) {
  const auto view = play_frame();
  ASSERT_TRUE(view);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390])"), "null");
  const auto answers = send("frame:stage-inspect", R"(["s1"])");
  EXPECT_TRUE(answers->empty());
  // Destroying the webview answers the waiting probe exactly once, with QM_FRAME_UNREADABLE.
  qm_webview_destroy(view->id());
  platform().run_posted();
  EXPECT_EQ(*answers, std::vector<std::string>{QM_FRAME_UNREADABLE});
  // The webview is gone: a new probe cannot start and says so at once.
  EXPECT_EQ(one("frame:stage-inspect", R"(["s1"])"), QM_FRAME_UNREADABLE);
}

// In a pan lease, every command but a null place answers kReopenPan, even a place with an extra
// argument that a non-pan lease would call unavailable; this holds with or without a stale hand
// binding.
TEST_F(StageLeaseTest, APanLeaseLetsOnlyReadingAndHidingThrough) {
  const auto view = play_frame();
  ASSERT_TRUE(view);
  EXPECT_EQ(one("frame:stage-begin", R"(["s1",390,"hand"])"), "null");
  const std::string reopen(inspection::kReopenPan);
  for (const auto bound : {false, true}) {
    if (bound) {
      // A binding from an admission that has since moved on.
      auto stale = testing_support::hand_binding_for(*surface_, 7, kHome, "s1");
      ++stale.admission;
      surface_->lease().with([&](std::optional<inspection::Lease>& l) { l->hand = stale; });
    }
    const std::pair<const char*, const char*> cases[] = {
        {"frame:stage-objects", R"(["s1",["objects-1"]])"},
        {"frame:stage-objects", R"(["s1",[]])"},
        {"frame:stage-place", R"(["s1",[[0,64,500,400],[0,0,1]]])"},
        {"frame:stage-place", R"(["s1",null,1])"},
        {"frame:stage-inspect", R"(["s1"])"},
        {"frame:stage-zoom", R"(["s1"])"},
    };
    for (const auto& [command, args] : cases) EXPECT_EQ(one(command, args), reopen) << command << " " << args;
    // The null place still works in a pan lease and hides the frame; no page script runs in either
    // pass.
    EXPECT_EQ(one("frame:stage-place", R"(["s1",null])"), "null");
    EXPECT_FALSE(Frames::get().frame(view->id())->visible);
  }
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);
}

TEST_F(StageLeaseTest, ThePageCommandsArriveThroughTheSurfaceAndAreAnsweredOnce) {
  ASSERT_TRUE(play_frame());
  const auto invoke = [&](std::string_view command, std::string_view args) {
    auto answer = std::make_shared<platform_double::PageAnswer>();
    // Here the command goes through the surface entry point with a platform reply, so a refusal
    // reaches the page as an error reply with its sentence.
    surface_->invoke_stage_frame(command, parse(args).as_array(), shell::Reply(platform_double::Platform::make_reply(answer)));
    platform().run_posted();
    return answer;
  };
  const auto said = [](const std::shared_ptr<platform_double::PageAnswer>& a) {
    return !a->settled ? std::string("waiting") : (a->ok ? "ok " : "error ") + a->text;
  };
  EXPECT_EQ(said(invoke("frame:stage-begin", R"(["s1",390])")), "ok null");
  EXPECT_EQ(said(invoke("frame:stage-begin", R"(["s2",390])")), "error The current Astro frame is still in use.");
  // With a lease held, a diagnostic cutout through the same entry point answers false.
  EXPECT_EQ(said(invoke("frame:diagnostic-cutout", R"(["card",null])")), "ok false");
  const auto ended = invoke("frame:stage-end", R"(["s1"])");
  // End waits for its objects run; answering run 0 settles the reply once, as "ok true".
  EXPECT_EQ(said(ended), "waiting");  // the probe answers it
  PageScripts::get().answer(0, "true");
  platform().run_posted();
  EXPECT_EQ(said(ended), "ok true");
}

}  // namespace
}  // namespace qm::frame
