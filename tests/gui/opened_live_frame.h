#pragma once
// The live frame fixture with a frame opened on a page as a placement builds it (in Play or not,
// on a generated island page or not), for the gui tests of what the live frame carries.
#include <memory>
#include <optional>
#include <string>

#include "frame/annotation_policy.h"
#include "live_frame_fixture.h"

namespace qm::gui_test {

// A live frame of the surface's admitted primary (or of `served_by`) on the page in `window` (in
// Play or not, on a generated island page or not), once the page has finished loading; none when
// it did not load.
// `prepared`: built with the configuration a placement prepares for the page, which keeps the
// development toolbar out; without it the toolbar loads, and its audit removes the server's source
// annotations from the page at a moment of its own.
inline std::shared_ptr<shell::Webview> open_live_frame(shell::App& app, const shell::Window& window,
                                                       const std::shared_ptr<frame::Surface>& surface,
                                                       const std::string& page, bool play = false, bool island = false,
                                                       bool prepared = false,
                                                       std::optional<frame::Runtime> served_by = std::nullopt) {
  std::optional<frame::annotation_policy::Configuration> configuration;
  if (prepared) {
    bool answered = false;
    frame::annotation_policy::prepare(page, [&](std::optional<frame::annotation_policy::Configuration> c) {
      configuration = std::move(c);
      answered = true;
    });
    EXPECT_TRUE(GuiShell::wait([&] { return answered; }));
    EXPECT_TRUE(configuration.has_value()) << "no prepared configuration for " << page;
    if (!configuration) return nullptr;
  }
  const frame::Runtime runtime =
      served_by ? *served_by : *surface->runtime_admission().with([](frame::RuntimeAdmission& a) { return *a.primary(); });
  const std::string label = surface->next_preview_label();
  auto builder =
      frame::isolated_frame(label, *url::parse(page), frame::Surface::live_navigation_policy(surface, label, runtime));
  frame::Live live;
  live.runtime = runtime;
  live.location = *url::parse(page);
  live.play_mode = play;
  live.generated_island = island;
  live.prepared = configuration.has_value();
  builder.hooks.page_load = frame::Surface::live_page_load(surface, label, runtime, live.stage_document);
  if (configuration) builder.wanted.configuration = configuration->get();
  auto created = app.create_webview(window, builder.wanted, builder.hooks);
  EXPECT_TRUE(created) << created.error();
  if (!created) return nullptr;
  const auto document = live.stage_document;
  live.webview = *created;
  surface->live().with([&](std::optional<frame::Live>& l) { l = std::move(live); });
  const bool loaded = GuiShell::wait([&] {
    return *document->with([&](frame::StageDocument& d) { return d.finished_url && d.finished_url->href == page; });
  });
  EXPECT_TRUE(loaded) << page;
  return *created;
}

class OpenedLiveFrame : public LiveFrameFixture {
 public:
  // A live frame of the admitted primary on the page, once the page has finished loading.
  std::shared_ptr<shell::Webview> open_live(const std::string& page, bool play = false, bool island = false,
                                            bool prepared = false) {
    auto view = open_live_frame(*app_, *window_, surface_, page, play, island, prepared);
    EXPECT_TRUE(view) << site_->log();
    return view;
  }
};

}  // namespace qm::gui_test
