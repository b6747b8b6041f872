// Play and its three ends against the platform double: the saved page opens in the live frame and
// is answered once it has loaded; a hide keeps Play, a close ends it, and the close of a
// composition may bring the hidden frame back to the site page; a hide overtaking a placement that
// waits for its configuration, and a close whose restoration cannot start.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "double/content_filter.h"
#include "double/frame.h"
#include "double/page_scripts.h"
#include "hand_fixture.h"
#include "frame/inspection/commands.h"
#include "live_fixture.h"

namespace qm::frame {
namespace {

using platform_double::ContentFilters;
using platform_double::Frames;
using platform_double::PageScripts;
using testing_support::running;

constexpr std::string_view kHome = "http://127.0.0.1:4321/";
constexpr std::string_view kBlog = "http://127.0.0.1:4321/blog/";
constexpr std::string_view kIsland = "http://127.0.0.1:4321/_quillmere/island?token=0123abcd-ABCD-4ef0-9A8b-0123456789aB";
const std::string kNotOwned(play::kNotOwnedSaved);
const std::string kClosed(navigation::kClosed);

class PlayTest : public testing_support::SurfaceShellTest {
 protected:
  using Answers = std::shared_ptr<std::vector<std::string>>;

  void SetUp() override {
    SurfaceShellTest::SetUp();
    if (HasFatalFailure()) return;
    surface_->observe_state(running("/site", kHome));
    platform().run_posted();
  }

  static Answers answers() { return std::make_shared<std::vector<std::string>>(); }
  static std::function<void(Result<void>)> into(const Answers& a) {
    return [a](Result<void> r) { a->push_back(r ? "ok" : r.error()); };
  }
  // Runs the main thread, compiling every content rule a new webview waits for when `compile`.
  void settle(bool compile = true) {
    platform().run_posted();
    auto& filters = ContentFilters::get();
    for (std::size_t i = 0; compile && i < filters.compiles.size(); ++i) {
      if (!filters.compiles[i].answered) filters.complete(i, true);
    }
    platform().run_posted();
  }
  Answers play(std::string_view url, bool keep = false) {
    auto a = answers();
    surface_->play(url, keep, into(a));
    return a;
  }
  Answers route(std::string_view root, std::string_view url) {
    auto a = answers();
    surface_->open_site_route(root, url, into(a));
    return a;
  }
  Answers hide(bool close) {
    auto a = answers();
    surface_->hide_with_restoration(close, std::nullopt, into(a));
    return a;
  }
  Answers close_composition(std::string_view landing, bool restore) {
    auto a = answers();
    surface_->close_composition_play(landing, restore, into(a));
    return a;
  }
  // The page commits and finishes in the frame.
  void load(std::string_view url) {
    const qm_webview id = view()->id();
    platform().load(id, QM_LOAD_STARTED, url);
    platform().load(id, QM_LOAD_FINISHED, url);
  }
  std::shared_ptr<shell::Webview> view() {
    return *surface_->live().with([](std::optional<Live>& l) { return l ? l->webview : nullptr; });
  }
  bool visible() { return Frames::get().frame(view()->id())->visible; }
  std::pair<bool, bool> flags() {
    return *surface_->live().with([](std::optional<Live>& l) { return std::pair(l->play_mode, l->generated_island); });
  }
  // A Play of the page that has loaded.
  void played(std::string_view url) {
    const auto a = play(url);
    settle();
    load(url);
    ASSERT_EQ(*a, std::vector<std::string>{"ok"}) << url;
  }
};

TEST_F(PlayTest, OpensTheSavedPageAndAnswersOnceItHasLoaded) {
  const auto first = play(kBlog);
  const auto joined = play(kBlog);
  settle();
  ASSERT_TRUE(view());
  EXPECT_TRUE(visible());
  EXPECT_EQ(flags(), std::pair(true, false));
  EXPECT_EQ(*play("http://127.0.0.1:4321/about/"), std::vector<std::string>{std::string(navigation::kWaitForCurrent)});
  EXPECT_TRUE(first->empty());
  load(kBlog);
  EXPECT_EQ(*first, std::vector<std::string>{"ok"});
  EXPECT_EQ(*joined, std::vector<std::string>{"ok"});  // one placement, both answered together
  EXPECT_EQ(platform().webview(view()->id())->navigations.size(), 1u);
}

TEST_F(PlayTest, APageThatFailsToLoadAnswersItsFailure) {
  played(kHome);
  const auto failed = play(kBlog);
  settle();
  platform().load(view()->id(), QM_LOAD_STARTED, kBlog);
  EXPECT_TRUE(failed->empty());
  platform().load(view()->id(), QM_LOAD_FAILED, kBlog);
  EXPECT_EQ(*failed, std::vector<std::string>{std::string(navigation::kLoadFailed)});
  // The error page shown for it afterwards answers nobody again, and a new Play is not refused.
  platform().load(view()->id(), QM_LOAD_STARTED, kBlog);
  platform().load(view()->id(), QM_LOAD_FAILED, kBlog);
  EXPECT_EQ(failed->size(), 1u);
  played(kBlog);
}

TEST_F(PlayTest, RefusesPagesTheProjectDoesNotOwn) {
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  const std::pair<Answers, std::string> cases[] = {
      {play("http://127.0.0.1:5000/"), kNotOwned},  // the draft runtime's page
      {play("http://127.0.0.1:4399/"), kNotOwned},
      {play("https://127.0.0.1:4321/"), std::string(placing::kNotOwnedUrl)},
      {route("/sitf", kBlog), kNotOwned},  // one byte off
      {route("/site", kIsland), kNotOwned},
      {route("/site", "localhost"), std::string(placing::kNotOwnedUrl)},
      {close_composition(kBlog, true), std::string(play::kExpectedPreviewAddress)},  // not the landing page
      {close_composition("http://127.0.0.1:5000/", true), std::string(play::kExpectedPreviewAddress)},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(*answer, std::vector<std::string>{text});
  // A Pan lease of the stage holds the frame.
  surface_->lease().with([](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, true, std::nullopt}; });
  EXPECT_EQ(*play(kBlog), std::vector<std::string>{std::string(placing::kIslandChanged)});
  EXPECT_EQ(platform().queued(), 0u);
}

TEST_F(PlayTest, UnderAPanLeaseOnlyTheBoundHandPlaysAndHidesAreTheStages) {
  surface_->lease().with([&](std::optional<inspection::Lease>& l) {
    l = inspection::Lease{390, true, testing_support::hand_binding_for(*surface_, 7, kBlog)};
  });
  EXPECT_EQ(*play(kBlog), std::vector<std::string>{std::string(placing::kIslandChanged)});
  const auto other = answers();
  surface_->play_owned(testing_support::page(kBlog), 8, std::nullopt, false, into(other));
  EXPECT_EQ(*other, std::vector<std::string>{std::string(placing::kIslandChanged)});
  const auto hand = answers();
  surface_->play_owned(testing_support::page(kBlog), 7, std::nullopt, false, into(hand));
  settle();
  ASSERT_TRUE(view());
  load(kBlog);
  EXPECT_EQ(*hand, std::vector<std::string>{"ok"});
  // The frame is the stage's: a close answers success and changes nothing.
  const std::uint64_t epoch = surface_->hide_epoch();
  EXPECT_EQ(*[&] { auto a = hide(true); settle(); return a; }(), std::vector<std::string>{"ok"});
  EXPECT_EQ(surface_->hide_epoch(), epoch);
  EXPECT_EQ(flags().first, true);
}

// The plan of the test site as the service sends it.
std::string hand_plan_text(std::string_view id = testing_support::kHandId) {
  const auto p = testing_support::hand_plan(id);
  return json::write(json::Object{
      {"id", p.id},
      {"sessionId", p.session_id},
      {"revision", p.revision},
      {"caller", json::Object{{"file", p.caller.file}, {"revision", p.caller.revision}, {"location", p.caller.location}}},
      {"island", json::Object{{"file", p.island.file}, {"tag", p.island.tag}, {"locations", json::Array{"3:1"}}}}});
}

TEST_F(PlayTest, ARefusedPanOpeningIsAnsweredOnceFromAnotherThreadAndLeavesTheLease) {
  const std::string id(testing_support::kHandId);
  surface_->lease().with([&](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, true, {}, id}; });
  const std::string not_verified(inspection::hand::kNotVerified);
  const std::string reopen(inspection::hand::kReopen);
  std::string upper = hand_plan_text();
  upper.replace(upper.find(testing_support::kHandRevision), 1, "A");
  std::string extra = hand_plan_text();
  extra.insert(1, R"("extra":1,)");
  const std::tuple<std::string, std::string, std::string, std::string> table[] = {
      {"/site", std::string(kBlog), extra, not_verified},
      {"/site", std::string(kBlog), upper, not_verified},
      {"/site", "http://127.0.0.1:4321/blog/../blog/", hand_plan_text(), not_verified},
      {"/site", "http://127.0.0.1:4321/blog/?q", hand_plan_text(), reopen},
      {"/sitf", std::string(kBlog), hand_plan_text(), not_verified},  // the files lie outside this root
      {"/site", "http://127.0.0.1:5000/", hand_plan_text(), reopen},  // not the primary's
      {"/site", std::string(kBlog), hand_plan_text("1b0e8a5c-5f6e-4c1b-9d3a-2f4e6a7b8c9d"), reopen},
  };
  for (const auto& [root, url, plan, want] : table) {
    auto answered = std::make_shared<std::promise<std::pair<std::string, std::thread::id>>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    surface_->open_stage_hand(root, url, *json::read(plan), [answered, count](Result<void> r) {
      if (count->fetch_add(1) == 0) answered->set_value({r ? "ok" : r.error(), std::this_thread::get_id()});
    });
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << url;
    const auto [text, thread] = future.get();
    EXPECT_EQ(text, want) << root << " " << url << " " << plan;
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(count->load(), 1);
  }
  EXPECT_FALSE(surface_->lease().with([](std::optional<inspection::Lease>& l) { return l->hand.has_value(); }).value());
  EXPECT_EQ(platform().queued(), 0u);
}

TEST_F(PlayTest, APanOpeningBindsOnceTakesTheNextNumberAndItsPlayEndsWithTheLease) {
  const std::string id(testing_support::kHandId);
  const auto open = [&] {
    auto a = answers();
    surface_->open_stage_hand("/site", kBlog, *json::read(hand_plan_text()), into(a));
    return a;
  };
  // A refused opening answers from a thread of its own.
  const auto refused = [&] {
    auto answered = std::make_shared<std::promise<std::string>>();
    surface_->open_stage_hand("/site", kBlog, *json::read(hand_plan_text()),
                              [answered](Result<void> r) { answered->set_value(r ? "ok" : r.error()); });
    auto future = answered->get_future();
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? future.get() : "no answer";
  };
  surface_->lease().with([&](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, false, {}, id}; });
  EXPECT_EQ(refused(), std::string(inspection::hand::kReopen));  // not a Pan lease

  for (const bool ends : {false, true}) {
    surface_->lease().with([&](std::optional<inspection::Lease>& l) { l = inspection::Lease{390, true, {}, id}; });
    const std::uint64_t next = inspection::hand::opening::NEXT_HAND_OPEN.load();
    const auto first = open();
    const auto bound = *surface_->lease().with([](std::optional<inspection::Lease>& l) { return l->hand; });
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->opening, next);
    EXPECT_EQ(bound->url.href, kBlog);
    EXPECT_FALSE(bound->measurement);
    EXPECT_EQ(inspection::hand::opening::NEXT_HAND_OPEN.load(), next + 1);
    EXPECT_EQ(refused(), std::string(inspection::hand::kReopen));  // one binding per lease
    EXPECT_EQ(inspection::hand::opening::NEXT_HAND_OPEN.load(), next + 1);
    settle();
    ASSERT_TRUE(view());
    EXPECT_TRUE(first->empty());
    if (!ends) {
      load(kBlog);
      EXPECT_EQ(*first, std::vector<std::string>{"ok"});
      continue;
    }
    // The page ends the lease while the Pan Play is still pending.
    const JsonCompletionSlot slot([](Result<json::Value>) {});
    if (auto ended = surface_->stage_frame_on_main("frame:stage-end", json::read(R"([")" + id + R"("])")->as_array(), slot)) {
      inspection::complete(slot, fail(std::move(*ended)));
    }
    settle();
    EXPECT_EQ(*first, std::vector<std::string>{std::string(navigation::kPanCancelled)});
  }
}

TEST_F(PlayTest, HideKeepsPlayAndTheTransactionCloseEndsBoth) {
  const auto a = play(kBlog);
  settle();
  const auto hidden = hide(false);
  settle();
  EXPECT_EQ(*hidden, std::vector<std::string>{"ok"});
  EXPECT_FALSE(visible());
  EXPECT_EQ(flags(), std::pair(true, false));
  EXPECT_TRUE(a->empty());  // left pending: answered when the page finishes in the hidden frame
  load(kBlog);
  EXPECT_EQ(*a, std::vector<std::string>{"ok"});

  const auto b = play(kHome);
  settle();
  EXPECT_TRUE(visible());
  const auto closed = hide(true);
  settle();
  EXPECT_EQ(*b, std::vector<std::string>{kClosed});
  EXPECT_EQ(*closed, std::vector<std::string>{"ok"});
  EXPECT_FALSE(visible());
  EXPECT_EQ(flags(), std::pair(false, false));

  // "native:close-composition-play" false ends Play the same way.
  const auto c = play(kBlog);
  settle();
  const auto composed = close_composition(kHome, false);
  settle();
  EXPECT_EQ(*c, std::vector<std::string>{kClosed});
  EXPECT_EQ(*composed, std::vector<std::string>{"ok"});
  EXPECT_FALSE(visible());
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_EQ(PageScripts::get().runs.size(), 0u);  // nothing read without restore
}

TEST_F(PlayTest, CloseWithRestoreRemembersAPlainPageAndBringsBackTheSitePageAfterAnIsland) {
  // A plain Play: hidden, its scroll read, no navigation.
  played(kBlog);
  const auto navigations = platform().webview(view()->id())->navigations.size();
  const auto plain = close_composition(kHome, true);
  settle();
  EXPECT_EQ(*plain, std::vector<std::string>{"ok"});
  EXPECT_FALSE(visible());
  ASSERT_EQ(PageScripts::get().runs.size(), 1u);
  EXPECT_EQ(PageScripts::get().runs[0].argument("operation"), "read");
  EXPECT_EQ(PageScripts::get().runs[0].argument("expected"), kBlog);
  EXPECT_EQ(platform().webview(view()->id())->navigations.size(), navigations);

  // A site page committed, then Play of a generated island page: the hidden frame goes back to the
  // committed site page and the close is answered once it has loaded there.
  const auto site = play(kHome);
  settle();
  load(kHome);
  ASSERT_EQ(*site, std::vector<std::string>{"ok"});
  played(kIsland);
  EXPECT_EQ(flags(), std::pair(true, true));
  const auto restored = close_composition(kHome, true);
  settle();
  EXPECT_TRUE(restored->empty());
  EXPECT_FALSE(visible());
  EXPECT_EQ(platform().webview(view()->id())->navigations.back(), kHome);
  EXPECT_EQ(PageScripts::get().runs.size(), 1u);  // an island page is not remembered
  load(kHome);
  EXPECT_EQ(*restored, std::vector<std::string>{"ok"});
  EXPECT_FALSE(visible());
  EXPECT_EQ(flags(), std::pair(false, false));
}

TEST_F(PlayTest, ASecondCloseWhileTheRestorationLoadsOnlyHides) {
  const auto site = play(kHome);
  settle();
  load(kHome);
  played(kIsland);
  const auto first = close_composition(kHome, true);
  settle();
  const auto second = close_composition(kHome, true);
  settle();
  EXPECT_EQ(*first, std::vector<std::string>{kClosed});
  EXPECT_EQ(*second, std::vector<std::string>{"ok"});
  EXPECT_FALSE(visible());
}

TEST_F(PlayTest, ACloseAfterTheAdmissionChangedDoesNothing) {
  played(kBlog);
  const std::uint64_t epoch = surface_->hide_epoch();
  const auto late = answers();
  surface_->close_composition_play(kHome, true, into(late));
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/docs/"));
  platform().run_posted();
  EXPECT_EQ(*late, std::vector<std::string>{"ok"});
  // The frame (now retired with its runtime) was not hidden by the close.
  EXPECT_EQ(surface_->hide_epoch(), epoch);
}

TEST_F(PlayTest, AHideOvertakingAPlacementThatWaitsForItsConfiguration) {
  // A Play waiting for the configuration of a new frame loses to the hide...
  const auto a = play(kBlog);
  platform().run_posted();  // the hop: the content rule compiles
  const auto hidden = hide(false);
  settle();
  EXPECT_EQ(*hidden, std::vector<std::string>{"ok"});
  EXPECT_EQ(*a, std::vector<std::string>{std::string(placing::kRuntimeChanged)});
  // ...a route opening is placed all the same.
  const auto r = route("/site", kBlog);
  platform().run_posted();
  const auto hidden_again = hide(false);
  settle();
  ASSERT_TRUE(view());
  EXPECT_TRUE(r->empty());
  load(kBlog);
  EXPECT_EQ(*r, std::vector<std::string>{"ok"});
}

TEST_F(PlayTest, ACloseWhoseRestorationCannotStartKeepsItsAnswerAndTheFrameShown) {
  const auto site = play(kHome);
  settle();
  load(kHome);
  played(kIsland);
  // Pending: the close answers it first. The answer is read on another thread, so it is handed
  // over through an atomic flag.
  std::string island;
  std::atomic<bool> island_answered{false};
  surface_->play(kIsland, false, [&](Result<void> r) {
    island = r ? "ok" : r.error();
    island_answered = true;
  });
  settle();
  // A holder keeps the cut-out lock, which the close takes right after it has closed the pending
  // transaction; meanwhile the service's reader thread starts a new Play.
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    surface_->cutouts().with([&](Cutouts&) {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  Answers blog;
  std::thread reader([&] {
    while (!island_answered) std::this_thread::yield();
    blog = play(kBlog);
    release = true;
  });
  const std::uint64_t epoch = surface_->hide_epoch();
  const auto closing = close_composition(kHome, true);
  platform().run_posted();  // the close, then the new Play's placement
  reader.join();
  holder.join();
  EXPECT_EQ(island, kClosed);
  EXPECT_EQ(*closing, std::vector<std::string>{std::string(navigation::kWaitForCurrent)});
  // The close had closed the pending Play and moved the hide epoch on before its restoration
  // failed to start; the frame was not hidden (and now shows the new Play).
  EXPECT_EQ(surface_->hide_epoch(), epoch + 1);
  EXPECT_TRUE(visible());
  settle();
  load(kBlog);
  EXPECT_EQ(*blog, std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace qm::frame
