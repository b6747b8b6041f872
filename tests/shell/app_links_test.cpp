/*
 * Checks that link opens handed to the desktop services reach the run callback as Opened events,
 * in order among the loop's own events, and that the links application id is set only once the
 * loop has run.
 */
#include "services_fixture.h"

namespace qm::shell {
namespace {

using testing_support::ServicesTest;

TEST_F(ServicesTest, LinksTheDesktopOpensArriveAsOpenedEventsWhileTheLoopRuns) {
  EXPECT_FALSE(services().links_application_id());
  // Posted before run starts, so this first batch arrives ahead of Ready.
  App::post([] { services().open_links({"quillmere://open/a", "https://example.com/"}); });
  std::vector<std::pair<RunEvent::Kind, std::vector<std::string>>> seen;
  app_->run([&](App& app, RunEvent& e) {
    seen.emplace_back(e.kind, e.urls);
    if (e.kind != RunEvent::Kind::Ready) return;
    // Posted from the Ready handler, so this batch lands after Ready and before the exit request.
    App::post([] { services().open_links({"quillmere://open/b"}); });
    App::post([&app] { app.exit(0); });
  });
  EXPECT_EQ(services().links_application_id(), "app.example.vremo");
  using Kind = RunEvent::Kind;
  const std::vector<std::pair<Kind, std::vector<std::string>>> expected = {
      {Kind::Opened, {"quillmere://open/a", "https://example.com/"}},
      {Kind::Ready, {}},
      {Kind::Opened, {"quillmere://open/b"}},
      {Kind::ExitRequested, {}},
      {Kind::Exit, {}},
  };
  EXPECT_EQ(seen, expected);
  // Once the loop has ended, links reach nothing.
  services().open_links({"quillmere://open/c"});
  EXPECT_EQ(seen.size(), expected.size());
}

}  // namespace
}  // namespace qm::shell
