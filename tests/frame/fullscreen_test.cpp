// Preview fullscreen against the platform double: the host-call parse, the revoke number, admission
// and routes, the lease record, and the surface's open and close with their replies, window
// switches, observer callbacks and resets.
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "double/fullscreen.h"
#include "frame/fullscreen/authorization.h"
#include "frame/fullscreen/state.h"
#include "frame/fullscreen/transaction.h"
#include "live_fixture.h"
#include "shell/subscriptions.h"

namespace qm::frame {
namespace {

using fullscreen::Phase;
using fullscreen::State;
using fullscreen::authorization::Command;
using platform_double::FullscreenDouble;
using testing_support::LiveFrameTest;
using testing_support::page;

// Parses the argument text as JSON; on anything but an array it records a non-fatal failure and
// hands back an empty array, so the case still reaches the parser and is checked there.
json::Array args_of(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v && v->is_array()) << text;
  return v && v->is_array() ? v->as_array() : json::Array{};
}

// --- the host-call parse ---

TEST(FullscreenRequest, ParsesOnlyTheFourShapes) {
  // One slash plus 4096 bytes makes a 4097-byte root, which the open case below expects to be
  // refused.
  const std::string long_root = "/" + std::string(4096, 'r');
  // The prefix is 22 bytes, so 4096 - 22 + 1 = 4075 'p's gives a 4097-byte URL, one byte past the
  // 4096 that the edge check at the end still accepts.
  const std::string long_url = "http://127.0.0.1:4321/" + std::string(4096 - 22 + 1, 'p');
  struct Case {
    std::string_view channel;
    std::string args;
    // An empty kind means the parser must refuse the call.
    std::optional<Command::Kind> kind;
  };
  // The four accepted shapes come first. The rest are refused for an empty, relative or
  // NUL-holding root, an overlong root or URL, another host, a missing port, an extra, missing or
  // non-string argument, arguments to close, a revoke number given as a JSON number or in the
  // wrong count, an unknown channel, and an upper-case channel, so the channel match is
  // case-sensitive.
  const Case cases[] = {
      {"native:preview-fullscreen-open", R"(["/site","http://127.0.0.1:4321/"])", Command::Kind::Open},
      {"native:preview-fullscreen-state", R"(["/site","http://127.0.0.1:4321/docs/"])", Command::Kind::State},
      {"native:preview-fullscreen-close", "[]", Command::Kind::Close},
      {"native:preview-fullscreen-revoke", R"(["7"])", Command::Kind::Revoke},
      {"native:preview-fullscreen-open", R"(["","http://127.0.0.1:4321/"])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["site","http://127.0.0.1:4321/"])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/si\u0000te","http://127.0.0.1:4321/"])", std::nullopt},
      {"native:preview-fullscreen-open", R"([")" + long_root + R"(","http://127.0.0.1:4321/"])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/site",")" + long_url + R"("])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/site","http://localhost:4321/"])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/site","http://127.0.0.1/"])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/site","http://127.0.0.1:4321/",1])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/site",7])", std::nullopt},
      {"native:preview-fullscreen-open", R"(["/site"])", std::nullopt},
      {"native:preview-fullscreen-close", R"([null])", std::nullopt},
      {"native:preview-fullscreen-revoke", R"([7])", std::nullopt},
      {"native:preview-fullscreen-revoke", R"(["7","8"])", std::nullopt},
      {"native:preview-fullscreen-revoke", "[]", std::nullopt},
      {"native:preview-fullscreen-toggle", "[]", std::nullopt},
      {"NATIVE:PREVIEW-FULLSCREEN-CLOSE", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto command = fullscreen::authorization::parse(c.channel, args_of(c.args));
    // ASSERT ends the test on a mismatch, so the `*c.kind` below is only reached when both
    // optionals hold a value.
    ASSERT_EQ(command.has_value(), c.kind.has_value()) << c.channel << " " << c.args.substr(0, 80);
    if (!command) continue;
    EXPECT_EQ(command->kind, *c.kind) << c.channel;
    // Only Open and State carry a root and a landing URL, so only they carry a scope; Close and
    // Revoke carry none.
    EXPECT_EQ(command->scope.has_value(), *c.kind == Command::Kind::Open || *c.kind == Command::Kind::State);
  }
  // The URL limit is on the text: exactly 4096 bytes is still read.
  const std::string at_limit = "http://127.0.0.1:4321/" + std::string(4096 - 22, 'p');
  // Guards the arithmetic above: 22 + 4074 = 4096.
  ASSERT_EQ(at_limit.size(), 4096u);
  // Built directly from JSON strings, so the 4096-byte text reaches the parser without going
  // through args_of.
  json::Array edge{json::String("/site"), json::String(at_limit)};
  EXPECT_TRUE(fullscreen::authorization::parse("native:preview-fullscreen-open", edge));
}

TEST(FullscreenRequest, RevokeTakesOnlyTheCanonicalNonZeroNumber) {
  // The largest 64-bit value, 18446744073709551615, is accepted, and one more overflows. Zero,
  // leading zeros, signs, surrounding spaces, trailing letters, hex and exponent forms are all
  // refused, so each number has exactly one spelling.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"1", 1},
      {"42", 42},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"00", std::nullopt},
      {"05", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x5", std::nullopt},
      {"1e3", std::nullopt},
  };
  // Each text goes through lease_number and through a full revoke parse, and both must give the
  // same answer.
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(fullscreen::authorization::lease_number(text), number) << '"' << text << '"';
    json::Array args{json::String(text)};
    const auto command = fullscreen::authorization::parse("native:preview-fullscreen-revoke", args);
    // A refused parse is mapped to nullopt so it compares directly with the expected number.
    EXPECT_EQ(command ? std::optional(command->lease) : std::nullopt, number) << '"' << text << '"';
  }
}

// --- admission and routes ---

RuntimeAdmission admitted(std::string_view root, std::string_view url) {
  // Builds an admission that has seen one running runtime at the given root and URL; if observe
  // refuses, the failure is recorded and the empty admission is still returned.
  RuntimeAdmission a;
  EXPECT_TRUE(a.observe(testing_support::running(root, url)));
  return a;
}

TEST(FullscreenAdmission, NeedsThePrimaryItsLandingPageAndASiteDocumentShown) {
  // The admitted runtime serves "/docs/", which the cases below treat as the landing page.
  const RuntimeAdmission docs = admitted("/site", "http://127.0.0.1:4321/docs/");
  // Dereferenced without a check, since the admission above has just observed a runtime.
  const Runtime runtime = *docs.primary();
  struct Case {
    const char* what;
    std::string root;
    std::string landing;
    Runtime live;
    std::string current;
    bool admitted;
  };
  // Each case changes one thing from the first one. The root must match byte for byte ("/site/"
  // fails), the landing must be the base itself with no extra path or query, and the shown page
  // must lie under the base and not be a generated island page.
  const Case cases[] = {
      {"the landing page", "/site", "http://127.0.0.1:4321/docs/", runtime, "http://127.0.0.1:4321/docs/a?x#y", true},
      {"the base without slash", "/site", "http://127.0.0.1:4321/docs", runtime, "http://127.0.0.1:4321/docs", true},
      {"another root", "/other", "http://127.0.0.1:4321/docs/", runtime, "http://127.0.0.1:4321/docs/", false},
      {"a root one byte longer", "/site/", "http://127.0.0.1:4321/docs/", runtime, "http://127.0.0.1:4321/docs/", false},
      {"a page, not the landing", "/site", "http://127.0.0.1:4321/docs/a", runtime, "http://127.0.0.1:4321/docs/", false},
      {"a landing with a query", "/site", "http://127.0.0.1:4321/docs/?q", runtime, "http://127.0.0.1:4321/docs/", false},
      {"another port", "/site", "http://127.0.0.1:4322/docs/", runtime, "http://127.0.0.1:4321/docs/", false},
      {"a live frame of another runtime", "/site", "http://127.0.0.1:4321/docs/",
       Runtime{"/site", "http://127.0.0.1:4321", ""}, "http://127.0.0.1:4321/docs/", false},
      {"a shown page outside the base", "/site", "http://127.0.0.1:4321/docs/", runtime, "http://127.0.0.1:4321/blog",
       false},
      {"a generated island page shown", "/site", "http://127.0.0.1:4321/docs/", runtime,
       "http://127.0.0.1:4321/docs/_quillmere/island?token=x", false},
      {"an unreadable shown URL", "/site", "http://127.0.0.1:4321/docs/", runtime, "not a url", false},
  };
  for (const auto& c : cases) {
    const fullscreen::authorization::Scope scope{c.root, page(c.landing)};
    // admit answers a pair: whether the scope is admitted, and the admission's generation.
    const auto [ok, generation] = fullscreen::authorization::admit(docs, scope, c.live, c.current);
    EXPECT_EQ(ok, c.admitted) << c.what;
    // The generation comes back even on refusal, equal to the admission's own.
    EXPECT_EQ(generation, docs.generation()) << c.what;
  }
  // An admission that has observed nothing refuses even a scope that would otherwise match.
  EXPECT_FALSE(fullscreen::authorization::admit(RuntimeAdmission{}, {"/site", page("http://127.0.0.1:4321/docs/")},
                                                runtime, "http://127.0.0.1:4321/docs/")
                   .first);
}

TEST(FullscreenRoute, KeepsPathQueryAndFragmentEvenWhenEmpty) {
  // Routes are only produced for pages under "/docs" on this origin.
  const Runtime docs{"/site", "http://127.0.0.1:4321", "/docs"};
  // The route keeps the path, query and fragment as written, including a bare "?" or "#". "/docsa"
  // shares the prefix but not the path segment and is refused, and the island path is refused
  // whether its underscore is written plainly or percent-encoded.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"http://127.0.0.1:4321/docs", "/docs"},
      {"http://127.0.0.1:4321/docs/", "/docs/"},
      {"http://127.0.0.1:4321/docs/a/b?x=1#top", "/docs/a/b?x=1#top"},
      {"http://127.0.0.1:4321/docs/a?", "/docs/a?"},
      {"http://127.0.0.1:4321/docs/a#", "/docs/a#"},
      {"http://127.0.0.1:4321/docs/a?#", "/docs/a?#"},
      {"http://127.0.0.1:4321/docsa", std::nullopt},
      {"http://127.0.0.1:4321/", std::nullopt},
      {"http://127.0.0.1:4322/docs/", std::nullopt},
      {"http://127.0.0.1:4321/docs/_quillmere/island", std::nullopt},
      {"http://127.0.0.1:4321/docs/%5Fquillmere/x", std::nullopt},
  };
  for (const auto& [text, route] : cases) EXPECT_EQ(fullscreen::authorization::route(docs, page(text)), route) << text;
}

// --- the lease record ---

TEST(FullscreenState, NumbersGrowAndPhasesGateEveryChange) {
  // A fresh record: its counter is 0, so the first lease gets number 1.
  State s;
  const fullscreen::Owner owner{"/site", "preview", 3};
  ASSERT_EQ(s.begin(owner, true, "/"), 1u);
  // A second begin is refused while any lease exists, whatever its phase.
  EXPECT_EQ(s.begin(owner, true, "/"), std::nullopt) << "one lease at a time, in any phase";
  // The lease starts in a phase that refuses route changes.
  EXPECT_FALSE(s.route(1, "/a")) << "an opening lease keeps its route";
  // Moves the phase to Open by hand, standing in for an open that has completed.
  s.active->phase = Phase::Open;
  EXPECT_FALSE(s.route(2, "/a")) << "another number";
  // A route change to the same route is refused as no change.
  EXPECT_FALSE(s.route(1, "/")) << "the same route";
  EXPECT_TRUE(s.route(1, "/a"));
  EXPECT_EQ(s.active->route, "/a");
  // remove only takes a lease that is already closing.
  EXPECT_FALSE(s.remove(1)) << "only a closing lease goes";
  // close must name the active number; any other number gets nothing back.
  EXPECT_EQ(s.close(2), std::nullopt);
  // close hands back the lease, now Closing, still marked `presents` as begin was told.
  const auto closed = s.close(1);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->phase, Phase::Closing);
  EXPECT_TRUE(closed->presents);
  EXPECT_EQ(s.close(1), std::nullopt) << "already closing";
  // A closing lease still blocks a new begin until it is removed.
  EXPECT_EQ(s.begin(owner, false, "/"), std::nullopt) << "still there while closing";
  EXPECT_FALSE(s.route(1, "/b"));
  // The first remove succeeds and a second finds nothing.
  EXPECT_TRUE(s.remove(1));
  EXPECT_FALSE(s.remove(1));
  // The counter carries on from 1, so the next lease is 2.
  EXPECT_EQ(s.begin(owner, false, "/"), 2u) << "numbers are never reused";

  State spent;
  // With the counter at its maximum there is no next number, and begin refuses instead of wrapping
  // to 0.
  spent.counter = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(spent.begin(owner, false, "/"), std::nullopt);
}

TEST(FullscreenSnapshot, SortedKeysAndTheLeaseAsAString) {
  fullscreen::Lease lease{{"/site", "preview", 1}, "/docs/a?", 18446744073709551615u, true, Phase::Open};
  // With no lease, only `active` is written.
  EXPECT_EQ(json::write(fullscreen::snapshot(std::nullopt, true)), R"({"active":false})");
  // Keys come out sorted, and the lease number is written as a decimal string, so all 20 digits of
  // the maximum survive.
  EXPECT_EQ(json::write(fullscreen::snapshot(lease, true)),
            R"({"active":true,"lease":"18446744073709551615","route":"/docs/a?"})");
  // With the second argument false the lease key is left out; the event sent to the shell page
  // takes this form.
  EXPECT_EQ(json::write(fullscreen::snapshot(lease, false)), R"({"active":true,"route":"/docs/a?"})");
}

TEST(FullscreenPlacement, LeavesTheHeaderAndRefusesLayoutsTooSmall) {
  // A 1280x800 layout gives a placement below a 40-point header: y 40, height 800 - 40 = 760, with
  // the viewport the same size at scale 1.
  const auto placed = fullscreen::transaction::placement(1280, 800);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->x, 0);
  EXPECT_EQ(placed->y, 40);
  EXPECT_EQ(placed->width, 1280);
  EXPECT_EQ(placed->height, 760);
  EXPECT_EQ(placed->viewport_width, 1280);
  EXPECT_EQ(placed->viewport_height, 760);
  EXPECT_EQ(placed->scale, 1);
  const double inf = std::numeric_limits<double>::infinity();
  // A height of 41 leaves one point, which is enough; 40.5 leaves half a point and is refused. A
  // width of 0.5, an infinite height and a NaN width are refused as well.
  const std::tuple<double, double, bool> cases[] = {
      {1, 41, true}, {1, 40.5, false}, {0.5, 800, false}, {1280, inf, false}, {std::nan(""), 800, false},
  };
  for (const auto& [w, h, fits] : cases) EXPECT_EQ(fullscreen::transaction::placement(w, h).has_value(), fits) << w << "x" << h;
  EXPECT_EQ(fullscreen::transaction::placement(1, 41)->height, 1);
}

// --- the surface ---

// The replies of host-calls, which come from threads of their own.
class Replies {
 public:
  // The callback captures `this`, so this Replies must outlive every reply. Each reply stores its
  // text, prefixed with "error: " on failure, and whether it ran on the thread that built this
  // object.
  ValueCallback callback() {
    return [this](Result<json::Value> result) {
      std::lock_guard lock(mutex_);
      const std::string text = result ? json::write(*result) : "error: " + result.error();
      texts_.push_back(text);
      on_caller_.push_back(std::this_thread::get_id() == caller_);
      // Wakes any at() waiting for this reply.
      changed_.notify_all();
    };
  }
  // The n-th reply (from 0), once it has come.
  std::string at(std::size_t n) {
    // Waits up to 60 seconds for the n-th reply. On a timeout it records a failure and returns an
    // empty string, so the comparisons that follow fail instead of hanging.
    std::unique_lock lock(mutex_);
    const bool came = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return texts_.size() > n; });
    EXPECT_TRUE(came) << "reply " << n << " never came";
    return came ? texts_[n] : std::string();
  }
  // True if any reply ran on the constructing thread.
  bool any_on_caller() {
    std::lock_guard lock(mutex_);
    for (const bool b : on_caller_) if (b) return true;
    return false;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return texts_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Reply texts in arrival order; on_caller_ runs in step with it.
  std::vector<std::string> texts_;
  std::vector<bool> on_caller_;
  // Fixed at construction, which happens on the thread that runs the test fixture.
  std::thread::id caller_ = std::this_thread::get_id();
};

constexpr std::string_view kOpen = "native:preview-fullscreen-open";
constexpr std::string_view kStateCall = "native:preview-fullscreen-state";
constexpr std::string_view kClose = "native:preview-fullscreen-close";
constexpr std::string_view kRevoke = "native:preview-fullscreen-revoke";
// The root and landing URL that the fixture's preview shows, used as the arguments of open and
// state.
const std::string kLanding = R"(["/site","http://127.0.0.1:4321/"])";

// Matches the prefix that Replies puts on failed results.
std::string error(std::string_view sentence) { return "error: " + std::string(sentence); }

class FullscreenSurfaceTest : public LiveFrameTest {
 protected:
  // The preview is opened live on the landing page and that page is committed, so open is
  // admitted. The shell page is subscribed to the changed event so events() can see the scripts it
  // gets, and the double's call log is cleared so each test sees only its own calls.
  void SetUp() override {
    LiveFrameTest::SetUp();
    // Stops here if the base setup failed, so nothing below touches a half-built fixture.
    if (HasFatalFailure()) return;
    runtime_ = admit();
    preview_ = open_live(runtime_, "http://127.0.0.1:4321/");
    ASSERT_TRUE(preview_);
    commit("http://127.0.0.1:4321/");
    launch_->dispatch.subscriptions->add("preview-fullscreen:changed");
    f().calls.clear();
  }

  static FullscreenDouble& f() { return FullscreenDouble::get(); }

  void commit(std::string_view at) {
    // Dereferences the live record, so it needs a live frame to be present.
    surface_->live().with([&](std::optional<Live>& l) { l->committed_site = page(at); });
  }
  // A host-call answered through the posted work; the reply text.
  std::string call(std::string_view channel, std::string_view args) {
    // The reply count is taken before the call, so at(n) waits for this call's reply and not an
    // earlier one.
    const std::size_t n = replies_.count();
    surface_->fullscreen_command(channel, args_of(args), replies_.callback());
    // The command only posts its work; running the posted work is what makes the reply arrive.
    platform().run_posted();
    return replies_.at(n);
  }
  std::string open() { return call(kOpen, kLanding); }
  std::optional<fullscreen::Lease> lease() { return surface_->fullscreen().current(); }
  // The "preview-fullscreen:changed" events the shell page got, as their scripts.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const std::string& s : platform().webview(shell_id())->scripts) {
      if (s.find("preview-fullscreen:changed") != std::string::npos) out.push_back(s);
    }
    return out;
  }
  // Null until the preview has been placed at least once.
  const platform_double::FrameRecord* frame() { return platform_double::Frames::get().frame(preview_->id()); }

  Runtime runtime_;
  std::shared_ptr<shell::Webview> preview_;
  Replies replies_;
};

TEST_F(FullscreenSurfaceTest, OpenLaysThePreviewUnderTheHeaderAndCloseRestoresTheWindow) {
  // The first open takes lease 1 at the landing route "/".
  EXPECT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  // The double records the window switch, the start of the observer, and the focus, in that order.
  EXPECT_EQ(f().calls, (std::vector<std::string>{"on", "observe", "focus"}));
  ASSERT_TRUE(frame());
  EXPECT_TRUE(frame()->visible);
  // The preview sits below the 40-point header across the 1000x800 layout, so it is 1000 wide and
  // 800 - 40 = 760 high.
  EXPECT_EQ(frame()->placement.y, 40);
  EXPECT_EQ(frame()->placement.width, 1000);
  EXPECT_EQ(frame()->placement.height, 760);
  EXPECT_EQ(lease()->phase, Phase::Open);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_NE(events()[0].find(R"({"active":true,"route":"/"})"), std::string::npos) << events()[0];
  // The shell page's event carries the state without the lease number.
  EXPECT_EQ(events()[0].find("lease"), std::string::npos);
  // Only the preview's exact label counts as owned.
  EXPECT_TRUE(surface_->fullscreen_owns_view(preview_->label()));
  EXPECT_FALSE(surface_->fullscreen_owns_view(preview_->label() + "x"));

  // A second open of the same preview answers the same lease and changes nothing.
  EXPECT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  // A repeated open or a state call answers the existing lease, and the call count stays at 3.
  EXPECT_EQ(call(kStateCall, kLanding), R"({"active":true,"lease":"1","route":"/"})");
  EXPECT_EQ(f().calls.size(), 3u);

  f().calls.clear();
  EXPECT_EQ(call(kClose, "[]"), R"({"active":false})");
  // Closing ends the observer, switches the window back, restores its frame and refocuses.
  EXPECT_EQ(f().calls, (std::vector<std::string>{"end", "off", "restore", "focus"}));
  // x 100 and width 600 are the frame the double's window had before the switch.
  EXPECT_EQ(f().window->x, 100);
  EXPECT_EQ(f().window->width, 600);
  EXPECT_FALSE(f().window->simple);
  EXPECT_FALSE(frame()->visible);
  EXPECT_FALSE(lease());
  // The lease's hold is released exactly once.
  EXPECT_EQ(f().releases, 1u);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_NE(events()[1].find(R"({"active":false})"), std::string::npos);
  EXPECT_FALSE(replies_.any_on_caller()) << "every reply comes from a thread of its own";

  // Nothing open: close, revoke and state answer inactive; the next lease is 2.
  EXPECT_EQ(call(kClose, "[]"), R"({"active":false})");
  EXPECT_EQ(call(kRevoke, R"(["1"])"), R"({"active":false})");
  EXPECT_EQ(call(kStateCall, kLanding), R"({"active":false})");
  EXPECT_EQ(open(), R"({"active":true,"lease":"2","route":"/"})");
}

TEST_F(FullscreenSurfaceTest, ACloseAfterAnOpenArrivedCancelsIt) {
  // The open and the close are both queued before any posted work runs, so the close finds the
  // open still pending and cancels it.
  surface_->fullscreen_command(kOpen, args_of(kLanding), replies_.callback());
  surface_->fullscreen_command(kClose, json::Array{}, replies_.callback());
  platform().run_posted();
  EXPECT_EQ(replies_.at(0), R"({"active":false})");
  EXPECT_EQ(replies_.at(1), R"({"active":false})");
  // The cancelled open never reached the double and never took a number.
  EXPECT_TRUE(f().calls.empty());
  EXPECT_EQ(surface_->fullscreen().state().with([](State& s) { return s.counter; }), 0u);
  // A close from another thread, racing an open that is already posted, cancels it just the same.
  std::thread closer([&] { surface_->fullscreen_command(kClose, json::Array{}, replies_.callback()); });
  surface_->fullscreen_command(kOpen, args_of(kLanding), replies_.callback());
  closer.join();
  platform().run_posted();
  (void)replies_.at(3);
  EXPECT_EQ(surface_->fullscreen().state().with([](State& s) { return s.counter; }).value_or(9), lease() ? 1u : 0u);
}

TEST_F(FullscreenSurfaceTest, RevokeEndsOnlyItsOwnLease) {
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  // A revoke naming another number answers inactive but leaves lease 1 in place.
  EXPECT_EQ(call(kRevoke, R"(["2"])"), R"({"active":false})");
  EXPECT_TRUE(lease());
  // "01" is not the canonical spelling, so the revoke is rejected as invalid and the lease stays.
  EXPECT_EQ(call(kRevoke, R"(["01"])"), error(fullscreen::kInvalidRequest));
  EXPECT_TRUE(lease());
  EXPECT_EQ(call(kRevoke, R"(["1"])"), R"({"active":false})");
  EXPECT_FALSE(lease());
}

TEST_F(FullscreenSurfaceTest, RefusalsBeforeTheLeaseChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string_view sentence;
  };
  // Each case sets up one blocking condition and names the error the open must report.
  const Case cases[] = {
      {"a stage lease", [&] { surface_->lease().with([](std::optional<inspection::Lease>& l) { l.emplace(); }); },
       fullscreen::kClosePlay},
      {"an open board Play",
       [&] { surface_->planning().live().with([](std::optional<planning::Live>& l) { l.emplace(); }); },
       fullscreen::kClosePlay},
      {"a Play page in the frame", [&] { surface_->live().with([](std::optional<Live>& l) { l->play_mode = true; }); },
       fullscreen::kStartPreview},
      {"a generated island page", [&] { surface_->live().with([](std::optional<Live>& l) { l->generated_island = true; }); },
       fullscreen::kStartPreview},
      {"no committed page", [&] { surface_->live().with([](std::optional<Live>& l) { l->committed_site.reset(); }); },
       fullscreen::kStartPreview},
      {"no live frame", [&] { surface_->live().with([](std::optional<Live>& l) { l.reset(); }); }, fullscreen::kStartPreview},
      {"a window without the focus", [&] { f().window->owns_input = false; }, fullscreen::kInactiveWindow},
      {"an unreadable window", [&] { f().window.reset(); }, fullscreen::kWindowUnreadable},
  };
  // The live record and the double's window are saved before each case and put back afterwards, so
  // every case starts from the fixture's state.
  for (const auto& c : cases) {
    std::optional<Live> kept = *surface_->live().with([](std::optional<Live>& l) { return l; });
    const auto window = f().window;
    c.arrange();
    EXPECT_EQ(open(), error(c.sentence)) << c.what;
    // Nothing reached the double and the counter is still 0, so the refusal came before a lease
    // number was taken.
    EXPECT_TRUE(f().calls.empty()) << c.what;
    EXPECT_EQ(surface_->fullscreen().state().with([](State& s) { return s.counter; }), 0u) << c.what;
    surface_->lease().with([](std::optional<inspection::Lease>& l) { l.reset(); });
    surface_->planning().live().with([](std::optional<planning::Live>& l) { l.reset(); });
    surface_->live().with([&](std::optional<Live>& l) { l = kept; });
    f().window = window;
  }
  // Another project root or a page that is not the landing page: the preview changed.
  EXPECT_EQ(call(kOpen, R"(["/other","http://127.0.0.1:4321/"])"), error(fullscreen::kPreviewChanged));
  EXPECT_EQ(call(kOpen, R"(["/site","http://127.0.0.1:4321/a"])"), error(fullscreen::kPreviewChanged));
  // A missing URL fails the parse before any check of the preview.
  EXPECT_EQ(call(kOpen, R"(["/site"])"), error(fullscreen::kInvalidRequest));
}

TEST_F(FullscreenSurfaceTest, AFailureAfterTheLeaseSwitchesTheWindowBackAndSpendsTheNumber) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string_view sentence;
    std::vector<std::string> calls;
  };
  // Each expected call sequence ends with "off" and "restore", so the window is switched back.
  // "end" appears only once focus had been reached, and the two window cases fail right after
  // "on", before the observer starts.
  const Case cases[] = {
      {"the observer refused", [] { f().refuse_observer = true; }, fullscreen::kNoInput, {"on", "observe", "off", "restore"}},
      {"the header kept no focus", [] { f().refuse_focus = true; }, fullscreen::kNoHeaderFocus,
       {"on", "observe", "focus", "end", "off", "restore"}},
      {"the window stayed as it was", [] { f().switch_ignored = true; }, fullscreen::kDidNotEnter, {"on", "off", "restore"}},
      {"the window moved to another monitor", [] { f().monitor.screen = 2; }, fullscreen::kDidNotEnter,
       {"on", "off", "restore"}},
      {"the layout too small", [&] { platform_double::Frames::get().layouts[window_] = qm_rect{0, 0, 1000, 40.5}; },
       fullscreen::kTooSmall, {"on", "observe", "focus", "end", "off", "restore"}},
  };
  // Every failing case has already spent a number, so the counter rises by one each time, and
  // after five failures the next open gets 6.
  std::uint64_t spent = 0;
  for (const auto& c : cases) {
    c.arrange();
    f().calls.clear();
    EXPECT_EQ(open(), error(c.sentence)) << c.what;
    EXPECT_EQ(f().calls, c.calls) << c.what;
    EXPECT_FALSE(lease()) << c.what;
    EXPECT_EQ(f().window->x, 100) << c.what;
    EXPECT_EQ(f().window->width, 600) << c.what;
    EXPECT_FALSE(f().window->simple) << c.what;
    EXPECT_EQ(surface_->fullscreen().state().with([](State& s) { return s.counter; }), ++spent) << c.what;
    // A failed open sends no event to the shell page.
    EXPECT_TRUE(events().empty()) << c.what;
    // Resets the double and the layout so the next case starts from a clean window.
    f().reset();
    platform_double::Frames::get().layouts[window_] = qm_rect{0, 0, 1000, 800};
  }
  EXPECT_EQ(open(), R"({"active":true,"lease":"6","route":"/"})");
}

TEST_F(FullscreenSurfaceTest, AWindowAlreadyInFullScreenIsLeftThere) {
  f().window->full_screen = true;
  EXPECT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  // A window that is already full screen is not switched, so the lease does not present.
  EXPECT_FALSE(lease()->presents);
  EXPECT_EQ(call(kClose, "[]"), R"({"active":false})");
  // Without "on", "off" or "restore", the window stays in full screen after the close.
  EXPECT_EQ(f().calls, (std::vector<std::string>{"observe", "focus", "end", "focus"}));
  EXPECT_TRUE(f().window->full_screen);
}

TEST_F(FullscreenSurfaceTest, AFrameThatCannotBePutBackIsReportedOnce) {
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  f().restore_drifts = true;
  // Moves the saved frame so that the restore cannot match it.
  f().before_switch->x = 300;  // the window manager puts it elsewhere
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(kClose, "[]"), R"({"active":false})");
  // Close still answers inactive, and exactly one diagnostic line goes to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QM-PREVIEW-FULLSCREEN-RESTORE: the native window frame changed during restore.\n");
  EXPECT_FALSE(lease());
}

TEST_F(FullscreenSurfaceTest, EscapeClosesTabIsTakenOtherKeysPassOn) {
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  // A key other than Tab or Escape is not taken and passes on.
  EXPECT_FALSE(f().press(36));
  // Tab is taken but leaves the lease open.
  EXPECT_TRUE(f().press(QM_FULLSCREEN_KEY_TAB));
  EXPECT_TRUE(lease());
  // Escape is taken and closes, switching the window back and releasing the hold once.
  EXPECT_TRUE(f().press(QM_FULLSCREEN_KEY_ESCAPE));
  EXPECT_FALSE(lease());
  EXPECT_EQ(f().window->x, 100);
  EXPECT_EQ(f().releases, 1u);
}

TEST_F(FullscreenSurfaceTest, PageChangesFollowTheRouteOrEndTheFullscreen) {
  struct Case {
    const char* url;  // null: too long
    std::optional<std::string> route;  // none: the fullscreen closes
  };
  // The route follows the page's path, query and fragment, trailing "?" included. The repeated URL
  // checks that an unchanged route sends no event. Island pages, other ports or origins,
  // unreadable text and a null URL all end the fullscreen.
  const Case cases[] = {
      {"http://127.0.0.1:4321/blog/?", "/blog/?"},
      {"http://127.0.0.1:4321/blog/?", "/blog/?"},
      {"http://127.0.0.1:4321/a#b", "/a#b"},
      {"http://127.0.0.1:4321/_quillmere/island?token=1", std::nullopt},
      {"http://127.0.0.1:9999/", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"no url", std::nullopt},
      {"http://127.0.0.1:4321/\xff", std::nullopt},
      {nullptr, std::nullopt},
  };
  // Counts the events the shell page should have had so far; it is reset after each reopen.
  std::size_t told = 1;
  for (const auto& c : cases) {
    // A case that closed the fullscreen leaves no lease, so the next case opens a new one first.
    if (!lease()) {
      ASSERT_TRUE(open().starts_with(R"({"active":true)")) << (c.url ? c.url : "null");
      told = events().size();
    }
    const std::string before = lease()->route;
    f().page_changed(c.url);
    platform().run_posted();
    if (c.route) {
      ASSERT_TRUE(lease()) << c.url;
      EXPECT_EQ(lease()->route, *c.route) << c.url;
      // An event is expected only when the route actually changed.
      if (*c.route != before) ++told;
      EXPECT_EQ(events().size(), told) << c.url;
    } else {
      EXPECT_FALSE(lease()) << (c.url ? c.url : "null");
      // A closing page change also switches the window back.
      EXPECT_FALSE(f().window->simple);
    }
  }
}

TEST_F(FullscreenSurfaceTest, AResizeLaysThePreviewAgainOrCloses) {
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  auto& layouts = platform_double::Frames::get().layouts;
  layouts[window_] = qm_rect{0, 0, 900, 700};
  // The window's own resize event, as the platform reports it; the preview follows once the
  // platform has laid the window out.
  const qm_window_events& events = platform().window(window_)->events;
  // The resize event alone does not move the preview; the width stays 1000 until the posted layout
  // work runs.
  events.resized(events.context, 900, 700);
  EXPECT_EQ(frame()->placement.width, 1000);
  platform().run_posted();
  EXPECT_EQ(frame()->placement.width, 900);
  // The 900x700 layout gives a width of 900 and a height of 700 - 40 = 660.
  EXPECT_EQ(frame()->placement.height, 660);
  EXPECT_TRUE(lease());
  // The window left fullscreen by other means: the next resize closes.
  f().window->simple = false;
  surface_->resize_fullscreen();
  EXPECT_FALSE(lease());

  f().reset();
  ASSERT_EQ(open(), R"({"active":true,"lease":"2","route":"/"})");
  // A 40-point-high layout leaves nothing below the header, so the resize closes this lease too.
  layouts[window_] = qm_rect{0, 0, 900, 40};
  surface_->resize_fullscreen();
  EXPECT_FALSE(lease());
}

TEST_F(FullscreenSurfaceTest, ResetPointsEndTheFullscreen) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  // Each case is a different reset: the shell page starting to load, the preview closing, and the
  // runtime moving to another port.
  const Case cases[] = {
      {"a page-load start of the shell page",
       [&] {
         const auto* hooks = &platform().webview(shell_id())->hooks;
         hooks->page_load(hooks->context, QM_LOAD_STARTED, "vremo://localhost/vremo.html");
       }},
      {"a close of the preview", [&] { surface_->hide_with_restoration(true, std::nullopt, [](Result<void>) {}); }},
      {"a lost runtime", [&] {
         surface_->observe_state(testing_support::running("/site", "http://127.0.0.1:5555/"));
       }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open().starts_with(R"({"active":true)")) << c.what;
    c.act();
    platform().run_posted();
    EXPECT_FALSE(lease()) << c.what;
    EXPECT_FALSE(f().window->simple) << c.what;
    EXPECT_EQ(f().window->x, 100) << c.what;
    // Bring back what the reset took away.
    runtime_ = admit();
    if (!surface_->live().with([](std::optional<Live>& l) { return l.has_value(); }).value_or(false)) {
      preview_ = open_live(runtime_, "http://127.0.0.1:4321/");
    }
    commit("http://127.0.0.1:4321/");
    surface_->live().with([](std::optional<Live>& l) { l->play_mode = false; });
  }
}

TEST_F(FullscreenSurfaceTest, TheWindowsDestructionForgetsWithoutTellingOrRestoring) {
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  f().calls.clear();
  // Notes how much work is queued, to show that the destruction adds none.
  const std::size_t queued = platform().queued();
  platform().destroy_window(window_);
  EXPECT_FALSE(lease());
  // Only the observer is ended; the window is gone, so nothing is switched, restored or focused.
  EXPECT_EQ(f().calls, (std::vector<std::string>{"end"})) << "no switch, no restore, no focus";
  EXPECT_EQ(platform().queued(), queued) << "no event for the shell page";
}

TEST_F(FullscreenSurfaceTest, APoisonedRecordRefusesWhatItGuards) {
  try {
    // A throw inside the guarded access poisons the record; the throw is caught here so the test
    // can carry on.
    surface_->fullscreen().state().with([](State&) { throw 1; });
  } catch (int) {
  }
  // Once poisoned, the ownership checks answer true for any label and retirement gives nothing,
  // while state and open both report the poisoned lock.
  EXPECT_TRUE(surface_->fullscreen_owns_frame());
  EXPECT_TRUE(surface_->fullscreen_owns_view("any"));
  EXPECT_EQ(surface_->begin_fullscreen_retirement(), std::nullopt);
  EXPECT_EQ(call(kStateCall, kLanding), error(kPoisonedLock));
  EXPECT_EQ(open(), error(kPoisonedLock));
}

}  // namespace
}  // namespace qm::frame
