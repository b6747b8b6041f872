// Placing the live frame in real WebKitGTK against the real Astro development server of the test
// site: a placement builds the frame at the asked rectangle and answers once, a second one reuses
// it, and a Play page's scroll is read and restored once through the play scroll script.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live_frame_fixture.h"
#include "qm/frame.h"

namespace qm::gui_test {
namespace {

class LivePlacementGui : public LiveFrameFixture {
 public:
  using Answers = std::shared_ptr<std::vector<std::string>>;

  // Places the live frame on `url` at (x, y, w, h) and waits for the first answer.
  Answers place(const std::string& url, int x, int y, int w, int h) {
    auto answers = std::make_shared<std::vector<std::string>>();
    const json::Value rect = json::Object{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    surface_->place(frame::PlaceForm::Preview, json::Array{json::String(url), rect},
                    [answers](Result<void> r) { answers->push_back(r ? "ok" : r.error()); });
    EXPECT_TRUE(wait([&] { return !answers->empty(); }));
    return answers;
  }
  std::shared_ptr<shell::Webview> live_view() {
    return *surface_->live().with([](std::optional<frame::Live>& l) { return l ? l->webview : nullptr; });
  }
  std::string committed() {
    return *surface_->live().with([](std::optional<frame::Live>& l) {
      return l && l->committed_site ? l->committed_site->href : std::string();
    });
  }
  // True once the script's answer is `expected`: a page sees its new size a moment after placement.
  bool settles(const shell::Webview& view, const std::string& script, const std::string& expected) {
    return wait([&] { return run(view, script) == expected; });
  }
  // The play scroll script's answer to `operation` on the page, as JSON, or "error: ...".
  std::string frame_script(const shell::Webview& view, const std::string& page, const std::string& operation,
                           json::Value input) {
    auto out = std::make_shared<std::optional<std::string>>();
    frame::Surface::frame_dom(view, frame::play_scroll::script(app_->context().assets), page, operation, input,
                              frame::JsonCompletionSlot([out](Result<json::Value> r) {
                                *out = r ? json::write(*r) : "error: " + r.error();
                              }));
    if (!wait([&] { return out->has_value(); })) return "error: no answer";
    return **out;
  }
  // Where the frame's clip lies in the window's content: a content point mapped into it.
  qm_rect clip_of(const shell::Webview& view, double x, double y) {
    const qm_rect probe{x, y, 1, 1};
    qm_rect out{};
    if (qm_mask_local_rects(view.id(), window_->id(), &probe, 1, &out) != 1) return qm_rect{-1, -1, 0, 0};
    return out;
  }
};

TEST_F(LivePlacementGui, APlacementBuildsTheFrameAtItsRectangleAndTheNextReusesIt) {
  const std::string home = site_->origin() + "/";
  admit(home);
  const auto answers = place(home, 320, 120, 500, 400);
  EXPECT_EQ(*answers, std::vector<std::string>{"ok"});
  const auto view = live_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->label(), "preview");
  ASSERT_TRUE(wait([&] { return committed() == home; })) << site_->log();
  EXPECT_TRUE(settles(*view, "return [innerWidth, innerHeight];", "[500,400]"));
  const qm_rect inside = clip_of(*view, 330, 130);
  EXPECT_EQ(inside.x, 10);
  EXPECT_EQ(inside.y, 10);
  EXPECT_TRUE(*surface_->live().with([](std::optional<frame::Live>& l) { return l->prepared; }));

  const std::string about = site_->origin() + "/about/";
  const auto again = place(about, 340, 150, 400, 300);
  EXPECT_EQ(*again, std::vector<std::string>{"ok"});
  EXPECT_EQ(live_view(), view);
  ASSERT_TRUE(wait([&] { return committed() == about; })) << site_->log();
  EXPECT_TRUE(settles(*view, "return [innerWidth, innerHeight];", "[400,300]"));
  EXPECT_EQ(clip_of(*view, 350, 160).x, 10);

  // A foreign origin and a rectangle over the side panel are refused, once each, and move nothing.
  EXPECT_EQ(*place("http://127.0.0.1:1/", 340, 150, 400, 300),
            std::vector<std::string>{std::string(frame::placing::kProjectNotOwner)});
  EXPECT_EQ(*place(about, 10, 150, 400, 300),
            std::vector<std::string>{std::string(frame::placement::kOutsideWorkspace)});
  EXPECT_EQ(live_view(), view);
  EXPECT_EQ(clip_of(*view, 350, 160).x, 10);
  // Nothing answers twice, even once the pages have settled.
  EXPECT_EQ(run(*view, "return location.href;"), "\"" + about + "\"");
  EXPECT_EQ(answers->size(), 1u);
  EXPECT_EQ(again->size(), 1u);
}

TEST_F(LivePlacementGui, APlayPagesScrollIsReadAndRestoredOnce) {
  const std::string about = site_->origin() + "/about/";
  admit(site_->origin() + "/");
  ASSERT_EQ(*place(about, 320, 120, 500, 400), std::vector<std::string>{"ok"});
  const auto view = live_view();
  ASSERT_TRUE(view);
  ASSERT_TRUE(wait([&] { return committed() == about; })) << site_->log();
  ASSERT_TRUE(settles(*view, "return innerWidth;", "500"));
  // The script reads only a page whose load is complete; the development server may hold a module
  // of the page (and so its load event) for a while after the page itself has arrived.
  ASSERT_TRUE(settles(*view, "return document.readyState;", "\"complete\""));
  ASSERT_EQ(run(*view, "document.body.style.minHeight = '6000px'; scrollTo(0, 700); return scrollY;"), "700");

  // Play of the page is closed with the request to come back: its scroll is read.
  const auto closed = *surface_->live().with([&](std::optional<frame::Live>& l) {
    l->play_mode = true;
    l->history.open(url::parse(about));
    return *l->history.close(true);
  });
  surface_->remember_play_scroll(view, closed);
  const auto remembered = [&] {
    return *surface_->live().with([](std::optional<frame::Live>& l) {
      return l->history.remembered() ? std::optional(l->history.remembered()->second) : std::nullopt;
    });
  };
  ASSERT_TRUE(wait([&] { return remembered().has_value(); }))
      << frame_script(*view, about, "read", nullptr) << " "
      << run(*view, "return [location.href, document.readyState, scrollY, innerWidth];") << site_->log();
  EXPECT_EQ(*remembered(), (frame::play_scroll::Position{0, 700, 500}));

  // Played again and placed at another width: nothing scrolls, the position stays.
  ASSERT_EQ(run(*view, "scrollTo(0, 0); return scrollY;"), "0");
  const auto restoring = [&] {
    return *surface_->live().with([](std::optional<frame::Live>& l) { return l->history.restoring(); });
  };
  surface_->live().with([&](std::optional<frame::Live>& l) { l->history.open(url::parse(about)); });
  surface_->restore_play_scroll(view, 480);
  EXPECT_FALSE(restoring());  // 20 pixels narrower: not even tried

  // At the read width it is scrolled back once and forgotten.
  surface_->restore_play_scroll(view, 500);
  EXPECT_TRUE(restoring());
  ASSERT_TRUE(wait([&] { return !restoring(); }));
  EXPECT_EQ(run(*view, "return scrollY;"), "700");
  EXPECT_FALSE(remembered());

  // The user scrolls; the next qualifying placement leaves their place alone.
  ASSERT_EQ(run(*view, "scrollTo(0, 120); return scrollY;"), "120");
  surface_->restore_play_scroll(view, 500);
  EXPECT_FALSE(restoring());
  EXPECT_EQ(run(*view, "return scrollY;"), "120");
}

}  // namespace
}  // namespace qm::gui_test
