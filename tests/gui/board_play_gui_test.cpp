// Board Play in real WebKitGTK against the real Astro development server of the test site: the
// open plays the design page in its own webview and answers once the page has loaded, bounds place
// and move it, its policy keeps it on its origin, the reveal script finds and marks elements of
// the real page, close is idempotent and a stopped service retires the preview.
//
// The frame script runner that runs the reveal script in its private world is not part of this
// build yet: here a stand-in runs the same script in the page's own world.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker/service.h"
#include "frame/planning/planning.h"
#include "frame/planning/reveal_script.h"
#include "frame/surface.h"
#include "preview_gui.h"

namespace qm::gui_test {
namespace {

constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class BoardPlayGui : public PreviewGui {
 public:
  // One board command; its answers (JSON or sentence) as they come, "now: " marking an answer
  // given before the main loop ran.
  std::shared_ptr<std::vector<std::string>> command(std::string_view channel, json::Array arguments) {
    auto seen = std::make_shared<std::vector<std::string>>();
    const auto text = [](const Result<json::Value>& r) { return r ? json::write(*r) : r.error(); };
    surface_->board_play(channel, arguments, [seen, text](Result<json::Value> r) { seen->push_back(text(r)); },
                         [seen, text](Result<json::Value> r) { seen->push_back("now: " + text(r)); });
    return seen;
  }
  // A command answered once: its answer.
  std::string answer(std::string_view channel, json::Array arguments) {
    const auto seen = command(channel, std::move(arguments));
    if (!wait([&] { return !seen->empty(); })) return "no answer";
    return seen->front();
  }
};

TEST_F(BoardPlayGui, PlaysTheDesignPageAtItsBoundsOnItsOwnOrigin) {
  ASSERT_FALSE(frame::planning::reveal_script(shell::embedded_assets()).empty());
  const std::string page = site_->origin() + "/board/";
  const json::String id(kId);

  const auto opened = command("native:board-play-open", json::Array{id, json::String(page)});
  ASSERT_TRUE(wait([&] { return !opened->empty(); })) << site_->log();
  EXPECT_EQ(*opened, std::vector<std::string>{"null"});
  const auto view = app_->webview("board-play-0");
  ASSERT_TRUE(view);
  EXPECT_EQ(run(*view, "return location.href;"), "\"" + page + "\"");

  // Placed at the board's rectangle, then moved and resized.
  EXPECT_EQ(answer("native:board-play-bounds",
                   json::Array{id, json::Object{{"x", 100}, {"y", 120}, {"width", 400}, {"height", 300}}}),
            "null");
  // The new size reaches the page a few turns of the loop later.
  const auto viewport = [&](const std::string& size) {
    return wait([&] { return run(*view, "return [innerWidth, innerHeight];") == size; });
  };
  EXPECT_TRUE(viewport("[400,300]"));
  EXPECT_EQ(answer("native:board-play-bounds", json::Array{id, json::Array{50, 200, 320, 240}}), "null");
  EXPECT_TRUE(viewport("[320,240]"));
  EXPECT_EQ(answer("native:board-play-bounds", json::Array{id, json::Array{0, 10, 320, 240}}),
            "Preview bounds must stay inside the reserved workspace.");

  // The reveal script walks the real page below its main element, from its private world.
  surface_->planning().set_frame_dom(frame::planning::reveal_runner(shell::embedded_assets()));
  const auto target = [&](std::string_view operation, json::Value path) {
    return answer("native:board-play-target", json::Array{id, json::String(operation), std::move(path)});
  };
  EXPECT_EQ(target("reveal", json::Array{json::Array{"section", 3}}), "true");
  EXPECT_GT(std::stod(run(*view, "return scrollY;")), 1000.0);
  EXPECT_EQ(target("reveal", json::Array{json::Array{"section", 1}}), "false");
  EXPECT_EQ(target("reveal", json::Array{}), "true");
  const std::string tinted = "return getComputedStyle(document.getElementById('p2')).outlineStyle;";
  EXPECT_EQ(target("activity", json::Array{json::Array{"section", 2}, json::Array{"p", 2}}), "null");
  EXPECT_EQ(run(*view, tinted), "\"solid\"");
  EXPECT_EQ(target("activity", nullptr), "null");
  EXPECT_EQ(run(*view, tinted), "\"none\"");

  // A page of the same origin is followed.
  run(*view, "location.href = '/about/'; return true;");
  ASSERT_TRUE(wait([&] {
    return run(*view, "return document.readyState === 'complete' && location.pathname;") == "\"/about/\"";
  }));
  // The page moved within the origin: a reveal says so.
  EXPECT_EQ(target("reveal", json::Array{}), "The Plotweave preview page changed. Reopen Play.");

  // Close, then close again: both answered null, the webview gone.
  EXPECT_EQ(answer("native:board-play-close", json::Array{id}), "null");
  EXPECT_TRUE(wait([&] { return app_->webview("board-play-0") == nullptr; }));
  EXPECT_EQ(answer("native:board-play-close", json::Array{id}), "null");
  EXPECT_FALSE(surface_->planning().owns_surface());
}

// The board's policy in a webview whose every decision the test sees: a link to another origin
// is asked about, refused, and the page stays where it is.
TEST_F(BoardPlayGui, ThePolicyKeepsARealPageOnItsOrigin) {
  const std::string page = site_->origin() + "/board/";
  std::vector<std::pair<std::string, bool>> decisions;
  const auto policy = frame::planning::navigation_policy(*url::parse(page));
  auto builder = frame::isolated_frame("board-policy", *url::parse(page), [&, policy](const shell::Navigation& n) {
    decisions.emplace_back(n.url, policy(n));
    return decisions.back().second;
  });
  builder.wanted.bounds = qm_rect{0, 0, 400, 300};
  auto created = app_->create_webview(*window_, builder.wanted, builder.hooks);
  ASSERT_TRUE(created) << created.error();
  const auto view = *created;
  const std::string loaded = "return document.readyState === 'complete' && location.href;";
  ASSERT_TRUE(wait([&] { return run(*view, loaded) == json::write(json::String(page)); })) << site_->log();

  const std::string foreign = "http://localhost:" + site_->origin().substr(site_->origin().rfind(':') + 1) + "/about/";
  ASSERT_EQ(run(*view, "const a = document.getElementById('away'); a.href = " + json::write(json::String(foreign)) +
                          "; a.click(); return true;"),
            "true");
  ASSERT_TRUE(wait([&] {
    return std::any_of(decisions.begin(), decisions.end(), [&](const auto& d) { return d.first == foreign; });
  }));
  for (const auto& [url, allowed] : decisions) EXPECT_EQ(allowed, url.starts_with(site_->origin() + "/")) << url;
  EXPECT_EQ(run(*view, "return location.href;"), json::write(json::String(page)));
}

TEST_F(BoardPlayGui, AStoppedServiceRetiresTheOpenPreview) {
  const json::String id(kId);
  const auto opened = command("native:board-play-open", json::Array{id, json::String(site_->origin() + "/board/")});
  ASSERT_TRUE(wait([&] { return !opened->empty(); })) << site_->log();
  ASSERT_TRUE(app_->webview("board-play-0"));
  broker::service_disconnected(shell::DisconnectHook{window_, surface_, nullptr, nullptr}, json::Object{});
  EXPECT_TRUE(wait([&] { return app_->webview("board-play-0") == nullptr; }));
  EXPECT_FALSE(surface_->planning().owns_surface());
  EXPECT_EQ(*opened, std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace qm::gui_test
