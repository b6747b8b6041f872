/*
 * Tests the preview surface against the platform double through the shell fixture, plus two
 * standalone checks of completion slots and of the live frame's reuse and generation rules. The
 * fixture opens a live frame the way a placement would: it takes a label from the surface, builds
 * an isolated webview with the surface's navigation policy and page-load hook, and stores the
 * resulting Live in the surface's live slot. Tests then drive page loads and state changes through
 * the double and read the shared stage document, selections, cutouts and live slot to see what
 * each event changed. Work posted to the main thread runs only when a test calls run_posted.
 */
#include "frame/surface.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../shell/shell_fixture.h"
#include "admission_state.h"
#include "surface_fixture.h"

namespace qm::frame {
namespace {

using shell::testing_support::ShellTest;

using testing_support::page;
using testing_support::running;


constexpr std::string_view kToken = "0123abcd-ABCD-4ef0-9A8b-0123456789aB";

class SurfaceTest : public testing_support::SurfaceShellTest {
 protected:
  // Builds a live frame for the runtime on the page, as a placement would.
  std::shared_ptr<shell::Webview> open_live(const Runtime& runtime, std::string_view at) {
    // The label comes from the surface's own counter, so the first frame opened in a test is
    // "preview", the label the selection and retirement tests expect.
    const std::string label = surface_->next_preview_label();
    auto builder = isolated_frame(label, page(at), Surface::live_navigation_policy(surface_, label, runtime));
    Live live;
    live.runtime = runtime;
    live.location = page(at);
    // The hook is handed the same stage_document pointer that is stored in the Live below, so
    // loads driven through the double update the document the surface reads back.
    builder.hooks.page_load = Surface::live_page_load(surface_, label, runtime, live.stage_document);
    auto created = app_->create_webview(*app_->window(shell::kMainWindowLabel), builder.wanted, builder.hooks);
    EXPECT_TRUE(created);
    if (!created) return nullptr;
    live.webview = *created;
    // The Live goes into the surface only after the webview exists; if creation fails the slot
    // keeps whatever it held and the caller gets nullptr.
    surface_->live().with([&](std::optional<Live>& l) { l = std::move(live); });
    return *created;
  }

  // Dereferenced without a check: every caller first observes a running state, which gives the
  // admission a primary runtime.
  Runtime primary() {
    return *surface_->runtime_admission().with([](RuntimeAdmission& a) { return *a.primary(); });
  }
};

TEST(CompletionSlot, TheFirstCompletionWinsAndCallsOutsideTheLock) {
  std::vector<std::string> answers;
  CompletionSlot slot;
  slot = CompletionSlot([&](Result<void> r) {
    answers.push_back(r ? "ok" : r.error());
    complete(slot, fail("late"));  // re-entering the slot from its own callback must not deadlock
  });
  // A copy shares the slot's state, so completing through the clone is the first completion for
  // slot too: slot's own completion and the re-entrant "late" are dropped, leaving only "first".
  const CompletionSlot clone = slot;
  complete(clone, fail("first"));
  complete(slot, {});
  EXPECT_EQ(answers, std::vector<std::string>{"first"});

  std::vector<int> values;
  // The JSON slot keeps the same rule: 1 is recorded and the second completion with 2 is ignored.
  const JsonCompletionSlot json_slot([&](Result<json::Value> r) { values.push_back(static_cast<int>(r->as_int64())); });
  inspection::complete(json_slot, json::Value(1));
  inspection::complete(json_slot, json::Value(2));
  EXPECT_EQ(values, std::vector<int>{1});
  complete(CompletionSlot(), {});  // an empty slot drops the result
}

TEST(LiveFrame, ReuseRuleAndCommittedGeneration) {
  const Runtime runtime{"/site", "http://127.0.0.1:4321", "/docs"};
  Live live;
  live.runtime = runtime;
  live.location = page("http://127.0.0.1:4321/docs/");
  const auto a = page("http://127.0.0.1:4321/docs/a");
  const FrameIntent site{FrameIntent::Purpose::Site, 0, 0, true, false};
  const FrameIntent play{FrameIntent::Purpose::Play, 0, 4, false, false};
  // route differs from play only in its fourth field, and that field makes reuse depend on
  // committed_site equalling the wanted page.
  const FrameIntent route{FrameIntent::Purpose::Play, 0, 4, true, false};
  EXPECT_TRUE(live.can_reuse(runtime, a, site));
  EXPECT_TRUE(live.can_reuse(runtime, a, play));
  EXPECT_FALSE(live.can_reuse(runtime, a, route));
  // A runtime that differs from the frame's in its third field, or below in its first, refuses
  // reuse whatever the purpose.
  EXPECT_FALSE(live.can_reuse(Runtime{"/site", "http://127.0.0.1:4321", ""}, a, site));
  EXPECT_FALSE(live.can_reuse(Runtime{"/other", "http://127.0.0.1:4321", "/docs"}, a, play));
  live.committed_site = a;
  EXPECT_TRUE(live.can_reuse(runtime, a, route));
  EXPECT_FALSE(live.can_reuse(runtime, page("http://127.0.0.1:4321/docs/b"), route));

  EXPECT_FALSE(live.committed_generation(a));  // the document has not finished loading it
  live.stage_document->with([&](StageDocument& d) {
    // Two starts leave the generation at 2; with finished_url set to a, committed_generation(a)
    // reports that 2, while any other page reports nothing.
    d.start();
    d.start();
    d.finished_url = a;
  });
  EXPECT_EQ(live.committed_generation(a), 2u);
  EXPECT_FALSE(live.committed_generation(page("http://127.0.0.1:4321/docs/b")));
}

TEST_F(SurfaceTest, LabelsAreNeverReused) {
  // Each call advances the counter: the first label is bare, later ones carry -1, -2 and so on.
  EXPECT_EQ(surface_->next_preview_label(), "preview");
  EXPECT_EQ(surface_->next_preview_label(), "preview-1");
  EXPECT_EQ(surface_->next_preview_label(), "preview-2");
}

TEST_F(SurfaceTest, TheLiveFrameIsIsolated) {
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  const auto view = open_live(primary(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->label(), "preview");
  const auto* record = platform().webview(view->id());
  EXPECT_FALSE(record->data_directory);  // website data in memory only
  EXPECT_FALSE(record->store_identifier);
  // Pages of the same origin are allowed, including the _quillmere path; another port, another
  // scheme or host, and a string that is not a URL are all refused.
  EXPECT_TRUE(platform().decide_navigation(view->id(), "http://127.0.0.1:4321/about/"));
  EXPECT_TRUE(platform().decide_navigation(view->id(), "http://127.0.0.1:4321/_quillmere/x"));
  EXPECT_FALSE(platform().decide_navigation(view->id(), "http://127.0.0.1:4322/"));
  EXPECT_FALSE(platform().decide_navigation(view->id(), "https://example.com/"));
  EXPECT_FALSE(platform().decide_navigation(view->id(), "not a url"));
  // New windows, downloads and every permission asked are refused for the live frame.
  EXPECT_FALSE(platform().ask_new_window(view->id(), "http://127.0.0.1:4321/"));
  EXPECT_FALSE(platform().ask_download(view->id(), "http://127.0.0.1:4321/file.zip"));
  EXPECT_FALSE(platform().ask_permission(view->id(), "media"));
  EXPECT_FALSE(platform().ask_permission(view->id(), "geolocation"));
}

TEST_F(SurfaceTest, PageLoadsBumpTheDocumentAndCommitSitePagesOfThePrimary) {
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  const auto view = open_live(primary(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  const auto committed = [&] {
    return *surface_->live().with([](std::optional<Live>& l) {
      return l->committed_site ? l->committed_site->href : std::string("<none>");
    });
  };
  const auto document = *surface_->live().with([](std::optional<Live>& l) { return l->stage_document; });
  const auto generation = [&] { return *document->with([](StageDocument& d) { return d.generation; }); };

  // The first started load leaves the document at generation 1; the finished load of a primary
  // page then commits it as the site page with that generation.
  platform().load(view->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/");
  EXPECT_EQ(generation(), 1u);
  platform().load(view->id(), QM_LOAD_FINISHED, "http://127.0.0.1:4321/");
  EXPECT_EQ(committed(), "http://127.0.0.1:4321/");
  EXPECT_EQ(*surface_->live().with([](std::optional<Live>& l) {
    return l->committed_generation(page("http://127.0.0.1:4321/"));
  }), 1u);

  // A generated island page, identified by its path and token, still bumps the generation to 2 but
  // does not replace the committed site page.
  const std::string island = "http://127.0.0.1:4321/_quillmere/island?token=" + std::string(kToken);
  platform().load(view->id(), QM_LOAD_STARTED, island);
  platform().load(view->id(), QM_LOAD_FINISHED, island);
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(committed(), "http://127.0.0.1:4321/");  // a generated island page never commits

  // A frame marked as showing a generated island commits nothing either.
  surface_->live().with([](std::optional<Live>& l) { l->generated_island = true; });
  // Only a finished event is sent here, so the generated_island flag alone is what blocks the
  // commit.
  platform().load(view->id(), QM_LOAD_FINISHED, "http://127.0.0.1:4321/blog/");
  EXPECT_EQ(committed(), "http://127.0.0.1:4321/");
  surface_->live().with([](std::optional<Live>& l) { l->generated_island = false; });

  // Once the runtime is no longer the primary, a finished load commits nothing.
  surface_->observe_state(running("/site", "http://127.0.0.1:4322/"));
  platform().load(view->id(), QM_LOAD_FINISHED, "http://127.0.0.1:4321/blog/");
  EXPECT_EQ(committed(), "http://127.0.0.1:4321/");
}

TEST_F(SurfaceTest, AFailedLoadAndTheErrorPageShownForItCommitNothing) {
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  const auto view = open_live(primary(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  const std::string home = "http://127.0.0.1:4321/";
  const std::string about = "http://127.0.0.1:4321/about/";
  platform().load(view->id(), QM_LOAD_STARTED, home);
  platform().load(view->id(), QM_LOAD_FINISHED, home);
  const auto recorded = [&] {
    return *surface_->live().with([&](std::optional<Live>& l) {
      const auto finished = *l->stage_document->with([](StageDocument& d) { return d.finished_url; });
      return std::pair(l->committed_site ? l->committed_site->href : "<none>",
                       finished ? finished->href : std::string("<none>"));
    });
  };
  ASSERT_EQ(recorded(), std::pair(home, home));

  // The load fails; then the platform shows its error page, reported as a failure of the URL too.
  // The frame no longer shows the finished page, and nothing records the one that failed.
  for (const int event : {QM_LOAD_STARTED, QM_LOAD_FAILED, QM_LOAD_STARTED, QM_LOAD_FAILED}) {
    // Every start and failure of the other page clears the finished URL but leaves the committed
    // site page at home.
    platform().load(view->id(), event, about);
    EXPECT_EQ(recorded(), std::pair(home, std::string("<none>"))) << event;
  }
  // The failed page never became a committed generation.
  EXPECT_FALSE(*surface_->live().with([&](std::optional<Live>& l) { return l->committed_generation(page(about)); }));
}

TEST_F(SurfaceTest, AStartedLoadEndsTheFramesSelectionAndCardAndAnAdmissionChangeEndsEverything) {
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  platform().run_posted();
  const auto view = open_live(primary(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  // Gives the named webview an active selection, a grant and an active card, so a test can see
  // which of the three an event ends.
  const auto hold = [&](std::string_view label) {
    const auto webview = std::make_shared<Webview>(view->app(), std::string(label), "main");
    surface_->selections().active().with([&](auto& a) {
      a.emplace();
      a->webview = webview;
    });
    surface_->selections().grant().with([&](auto& g) {
      g.emplace();
      g->webview_label = label;
    });
    surface_->cutouts().with([&](Cutouts& c) { c.active = Cutouts::Active{std::string(label), "card"}; });
  };
  const auto selected = [&] { return *surface_->selections().active().with([](auto& a) { return a.has_value(); }); };
  const auto granted = [&] { return *surface_->selections().grant().with([](auto& g) { return g.has_value(); }); };
  const auto card = [&] { return *surface_->cutouts().with([](Cutouts& c) { return c.active.has_value(); }); };
  const auto revision = [&] { return *surface_->cutouts().with([](Cutouts& c) { return c.revision; }); };

  // Another frame's load leaves them; this frame's load ends its selection and card.
  hold("preview-9");
  platform().load(view->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/");
  EXPECT_TRUE(selected());
  EXPECT_TRUE(card());
  // "preview" is the live frame's own label, so this time its started load clears the selection
  // and card.
  hold("preview");
  const auto before = revision();
  platform().load(view->id(), QM_LOAD_STARTED, "http://127.0.0.1:4321/");
  EXPECT_FALSE(selected());
  EXPECT_TRUE(granted());  // the grant outlives a page load
  EXPECT_FALSE(card());
  // Ending the card raises the cutouts revision by exactly one.
  EXPECT_EQ(revision(), before + 1);

  // A changed admission ends the selection, the grant and the card, and forgets the Play scroll.
  hold("preview");
  // A remembered scroll for the home page, so the admission change below can be seen forgetting
  // it.
  surface_->live().with([](std::optional<Live>& l) {
    l->history.open(page("http://127.0.0.1:4321/"));
    l->history.remember(*l->history.close(true), {0, 10, 390});
  });
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));  // unchanged: nothing
  EXPECT_TRUE(selected());
  surface_->observe_state(running("/other", "http://127.0.0.1:4321/"));
  EXPECT_FALSE(selected());
  EXPECT_FALSE(granted());
  EXPECT_FALSE(card());
  EXPECT_FALSE(*surface_->live().with([](std::optional<Live>& l) { return l->history.remembered().has_value(); }));
}

TEST_F(SurfaceTest, AChangedRuntimeRetiresTheLiveFrameOnTheMainThread) {
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  platform().run_posted();
  const auto view = open_live(primary(), "http://127.0.0.1:4321/");
  ASSERT_TRUE(view);
  const qm_webview id = view->id();

  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));  // the same state twice: nothing
  // Observing an unchanged state posts no work to the main thread and leaves the live frame in
  // place.
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_TRUE(*surface_->live().with([](std::optional<Live>& l) { return l.has_value(); }));

  surface_->observe_state(running("/site", "http://127.0.0.1:4322/"));
  // Nothing is retired on the reader thread.
  EXPECT_TRUE(*surface_->live().with([](std::optional<Live>& l) { return l.has_value(); }));
  // The retirement was posted; running it empties the live slot and removes the frame both from
  // the double and from the app's label table.
  platform().run_posted();
  EXPECT_FALSE(*surface_->live().with([](std::optional<Live>& l) { return l.has_value(); }));
  EXPECT_EQ(platform().webview(id), nullptr);
  EXPECT_EQ(app_->webview("preview"), nullptr);
  // The counter is not rewound by the retirement, so the next label is "preview-1".
  EXPECT_EQ(surface_->next_preview_label(), "preview-1");  // the detached frame's label is not reused
}

TEST_F(SurfaceTest, RevokingTheDraftRetiresItsFrameAndAnUnknownDraftNothing) {
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  platform().run_posted();
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  // A second draft for the same site is refused with kDraftTaken while the first is registered.
  EXPECT_EQ(surface_->register_draft("/site", "http://127.0.0.1:5001").error(), kDraftTaken);
  const Runtime draft{"/site", "http://127.0.0.1:5000", ""};
  const auto view = open_live(draft, "http://127.0.0.1:5000/");
  ASSERT_TRUE(view);

  // Revoking an origin that is not the registered draft still returns true but posts nothing, so
  // the frame stays; only the matching origin queues the retirement.
  EXPECT_TRUE(surface_->revoke_draft("/site", "http://127.0.0.1:5001"));
  EXPECT_EQ(platform().queued(), 0u);
  EXPECT_TRUE(surface_->revoke_draft("/site", "http://127.0.0.1:5000"));
  platform().run_posted();
  EXPECT_FALSE(*surface_->live().with([](std::optional<Live>& l) { return l.has_value(); }));
}

TEST_F(SurfaceTest, CurrentPreviewUrlOnlyForAPageOfThePrimary) {
  EXPECT_FALSE(surface_->current_preview_url());  // no live frame
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/"));
  platform().run_posted();
  const auto view = open_live(primary(), "http://127.0.0.1:4321/blog/");
  ASSERT_TRUE(view);
  EXPECT_EQ(surface_->current_preview_url(), "http://127.0.0.1:4321/blog/");
  // Once the frame navigates off the primary's origin, no preview URL is reported.
  ASSERT_TRUE(view->navigate("http://127.0.0.1:9999/elsewhere"));
  EXPECT_FALSE(surface_->current_preview_url());
  surface_->live().with([](std::optional<Live>& l) { l.reset(); });

  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  const auto draft_view = open_live(Runtime{"/site", "http://127.0.0.1:5000", ""}, "http://127.0.0.1:5000/");
  ASSERT_TRUE(draft_view);
  // A frame of a draft runtime is not a page of the primary, so it yields no preview URL either.
  EXPECT_FALSE(surface_->current_preview_url());
}

}  // namespace
}  // namespace qm::frame
